/*
 * Turns a view tree into a Value and builds one back, and implements the text view that both
 * directions use. dumpNode walks the tree depth first and writes one dictionary per view, leaving
 * out many settings that hold their plain value. Builder::node walks such dictionaries the same
 * way and checks numbers, colours and texts before they reach a view. One Builder carries the node
 * count and the first fault through the recursion, and a null or false result unwinds it at once,
 * so buildTree hands back a whole tree or nothing.
 */
#include "platform/ui/TreeDump.h"

#include <cmath>
#include <cstdio>

namespace platform::ui {

using platform::Value;

void TextRunView::setText(std::string text) {
    // The new text is stored before the invalidation, which runs a hook and may call the layout
    // engine; either could ask for the size again.
    text_ = std::move(text);
    invalidateIntrinsicContentSize();
    setNeedsDisplay();
}

void TextRunView::setStyle(TextStyle style) {
    style_ = std::move(style);
    invalidateIntrinsicContentSize();
    setNeedsDisplay();
}

// Measures with a copy of the style whose wrap width is the offered width, so the style's own
// wrapWidth plays no part. An offered width of zero or less is passed on as 0.
Size TextRunView::sizeThatFits(Size size) const {
    TextStyle s = style_;
    s.wrapWidth = size.width > 0 ? size.width : 0;
    return DrawingContext::measureText(text_, s);
}

// Unlike sizeThatFits, this measures with the style as set, including its wrapWidth.
Size TextRunView::intrinsicContentSize() const { return DrawingContext::measureText(text_, style_); }

void TextRunView::draw(DrawingContext& context, const Rect&) {
    if (text_.empty()) return;
    TextStyle s = style_;
    // A style without a wrap width of its own wraps at the current bounds: in a view 200 wide it
    // wraps at 200. A positive wrapWidth wins over the bounds.
    if (s.wrapWidth <= 0) s.wrapWidth = bounds().size.width;
    context.drawText(text_, bounds().origin, s);
}

namespace {
std::string hex(const Color& c) { return "#" + c.hexString(255); }

Value number(double d) { return Value::real(d); }

// Builder::node reads the same order back: x, y, width, height as r[0] to r[3].
Value rectValue(const Rect& r) {
    return Value::array({number(r.origin.x), number(r.origin.y), number(r.size.width), number(r.size.height)});
}

Value dumpNode(const View& v) {
    platform::Dictionary d;
    d.set("type", Value(v.typeName()));
    d.set("frame", rectValue(v.frame()));
    // The bounds size is not written, as the reader takes it from the frame.
    if (!(v.bounds().origin == Point{}))
        d.set("boundsOrigin", Value::array({number(v.bounds().origin.x), number(v.bounds().origin.y)}));
    if (v.backgroundColor()) d.set("backgroundColor", Value(hex(*v.backgroundColor())));
    if (v.alpha() != 1) d.set("alpha", number(v.alpha()));
    if (v.isHidden()) d.set("hidden", Value::boolean(true));
    if (v.clipsToBounds()) d.set("clipsToBounds", Value::boolean(true));
    const Layer& l = v.layer();
    if (l.cornerRadius() > 0) d.set("cornerRadius", number(l.cornerRadius()));
    // The colour goes out only together with a width, so a colour set on a border of width 0 does
    // not appear in the dump.
    if (l.borderWidth() > 0) {
        d.set("borderWidth", number(l.borderWidth()));
        d.set("borderColor", Value(hex(l.borderColor())));
    }
    // The opacity decides for all four shadow settings: at 0 none of them is written.
    if (l.shadowOpacity() > 0) {
        d.set("shadowColor", Value(hex(l.shadowColor())));
        d.set("shadowOpacity", number(l.shadowOpacity()));
        d.set("shadowRadius", number(l.shadowRadius()));
        d.set("shadowOffset", Value::array({number(l.shadowOffset().x), number(l.shadowOffset().y)}));
    }
    if (!isIdentity(v.transform())) {
        auto t = v.transform();
        d.set("transform",
              Value::array({number(t.a), number(t.b), number(t.c), number(t.d), number(t.tx), number(t.ty)}));
    }
    if (v.tag() != 0) d.set("tag", Value::integer(v.tag()));
    if (!v.accessibilityIdentifier().empty()) d.set("accessibilityIdentifier", Value(v.accessibilityIdentifier()));
    // The cast decides, not the type name, so a class derived from TextRunView gets these keys
    // too. Of the style only font and colour are written; wrapWidth is not.
    if (auto* text = dynamic_cast<const TextRunView*>(&v)) {
        d.set("text", Value(text->text()));
        d.set("font", Value(text->style().font));
        d.set("textColor", Value(hex(text->style().color)));
    }
    if (!v.subviews().empty()) {
        platform::Array subs;
        for (auto& s : v.subviews()) subs.push_back(dumpNode(*s));
        d.set("subviews", Value::array(std::move(subs)));
    }
    return Value::dictionary(std::move(d));
}

// State for one buildTree call. The limits are held by reference, so a Builder must not outlive
// them; buildTree keeps it as a local.
struct Builder {
    const TreeDumpLimits& limits;
    std::size_t nodes = 0;
    std::string fault;

    // Keeps the first fault only. It returns false so that a caller can report and leave in one
    // statement; node uses the comma operator to turn that into a null view.
    bool fail(const std::string& path, const std::string& what) {
        if (fault.empty()) fault = path + ": " + what;
        return false;
    }

    // Both lo and hi are allowed values, and out is written only on success. NaN needs the
    // isfinite test, because it compares false with both bounds and would slip past them.
    bool num(const Value& v, const std::string& path, double& out, double lo, double hi) {
        if (!v.isNumber() || v.isBool()) return fail(path, "not a number");
        double d = v.doubleValue();
        if (!std::isfinite(d) || d < lo || d > hi) return fail(path, "out of range");
        out = d;
        return true;
    }

    // Needs exactly n entries, and out must have room for n. A bad entry is named by its index, as
    // in $.frame[2]. The entries before it are already written by then, so callers drop the array
    // on false.
    bool numbers(const Value& v, const std::string& path, std::size_t n, double* out) {
        if (!v.isArray() || v.count() != n) return fail(path, "needs " + std::to_string(n) + " numbers");
        for (std::size_t i = 0; i < n; ++i)
            if (!num(v[i], path + "[" + std::to_string(i) + "]", out[i], -limits.maxExtent, limits.maxExtent))
                return false;
        return true;
    }

    bool color(const Value& v, const std::string& path, Color& out) {
        if (!v.isString()) return fail(path, "not a colour text");
        auto c = Color::fromHex(v.stringRef());
        if (!c) return fail(path, "not a colour text");
        out = *c;
        return true;
    }

    // Builds the view for v and, by recursion, its subviews; the first fault makes it return null.
    // The path grows on the way down, as in $.subviews[1].frame.
    std::shared_ptr<View> node(const Value& v, const std::string& path, int depth) {
        // The root has depth 0, so a maxDepth of 64 allows 65 levels. Checking before the
        // recursion also bounds the stack used.
        if (depth > limits.maxDepth) return fail(path, "nested too deeply"), nullptr;
        // Counted over the whole tree, not per branch, and before the view is made.
        if (++nodes > limits.maxNodes) return fail(path, "too many views"), nullptr;
        if (!v.isDictionary()) return fail(path, "not an object"), nullptr;
        // A type that is missing or not a string is taken as View.
        std::string type = v["type"].isString() ? v["type"].stringRef() : "View";
        std::shared_ptr<View> view;
        // Window and Control come back as plain View objects.
        if (type == "View" || type == "Window" || type == "Control") {
            view = View::make();
        } else if (type == "Text") {
            auto text = makeView<TextRunView>();
            TextStyle style;
            if (v["text"]) {
                if (!v["text"].isString()) return fail(path + ".text", "not a text"), nullptr;
                text->setText(v["text"].stringRef());
            }
            if (v["font"]) {
                if (!v["font"].isString()) return fail(path + ".font", "not a text"), nullptr;
                style.font = v["font"].stringRef();
            }
            if (v["textColor"] && !color(v["textColor"], path + ".textColor", style.color)) return nullptr;
            // Applied even when neither font nor colour was given, which leaves the defaults of
            // TextStyle.
            text->setStyle(style);
            view = text;
        } else {
            return fail(path + ".type", "unknown kind \"" + type + "\""), nullptr;
        }
        double r[6];
        if (v["frame"]) {
            if (!numbers(v["frame"], path + ".frame", 4, r)) return nullptr;
            // Must come before the area test, since two negative sides multiply to a positive
            // area.
            if (r[2] < 0 || r[3] < 0) return fail(path + ".frame", "negative size"), nullptr;
            if (r[2] * r[3] > limits.maxArea) return fail(path + ".frame", "too large an area"), nullptr;
            view->setFrame(Rect(r[0], r[1], r[2], r[3]));
        }
        if (v["boundsOrigin"]) {
            if (!numbers(v["boundsOrigin"], path + ".boundsOrigin", 2, r)) return nullptr;
            // The size comes from the frame applied above, so only the origin changes.
            view->setBounds(Rect({r[0], r[1]}, view->bounds().size));
        }
        Color c;
        if (v["backgroundColor"]) {
            if (!color(v["backgroundColor"], path + ".backgroundColor", c)) return nullptr;
            view->setBackgroundColor(c);
        }
        double d;
        if (v["alpha"]) {
            if (!num(v["alpha"], path + ".alpha", d, 0, 1)) return nullptr;
            view->setAlpha(d);
        }
        view->setHidden(v["hidden"].boolValue());
        view->setClipsToBounds(v["clipsToBounds"].boolValue());
        Layer& l = view->layer();
        if (v["cornerRadius"]) {
            if (!num(v["cornerRadius"], path + ".cornerRadius", d, 0, limits.maxExtent)) return nullptr;
            l.setCornerRadius(d);
        }
        if (v["borderWidth"]) {
            if (!num(v["borderWidth"], path + ".borderWidth", d, 0, limits.maxExtent)) return nullptr;
            l.setBorderWidth(d);
        }
        if (v["borderColor"]) {
            if (!color(v["borderColor"], path + ".borderColor", c)) return nullptr;
            l.setBorderColor(c);
        }
        if (v["shadowOpacity"]) {
            if (!num(v["shadowOpacity"], path + ".shadowOpacity", d, 0, 1)) return nullptr;
            l.setShadowOpacity(d);
        }
        if (v["shadowRadius"]) {
            if (!num(v["shadowRadius"], path + ".shadowRadius", d, 0, 1000)) return nullptr;
            l.setShadowRadius(d);
        }
        if (v["shadowColor"]) {
            if (!color(v["shadowColor"], path + ".shadowColor", c)) return nullptr;
            l.setShadowColor(c);
        }
        if (v["shadowOffset"]) {
            if (!numbers(v["shadowOffset"], path + ".shadowOffset", 2, r)) return nullptr;
            l.setShadowOffset({r[0], r[1]});
        }
        if (v["transform"]) {
            if (!numbers(v["transform"], path + ".transform", 6, r)) return nullptr;
            view->setTransform({r[0], r[1], r[2], r[3], r[4], r[5]});
        }
        if (v["tag"]) {
            if (!v["tag"].isInteger()) return fail(path + ".tag", "not an integer"), nullptr;
            view->setTag(static_cast<long>(v["tag"].int64Value()));
        }
        if (v["accessibilityIdentifier"].isString())
            view->setAccessibilityIdentifier(v["accessibilityIdentifier"].stringRef());
        if (v["subviews"]) {
            const Value& subs = v["subviews"];
            if (!subs.isArray()) return fail(path + ".subviews", "not an array"), nullptr;
            for (std::size_t i = 0; i < subs.count(); ++i) {
                // A subview is finished before it is attached, and attached after this view got
                // its frame. Setting that frame therefore finds no subviews to autoresize, and
                // theirs stay as given.
                auto sub = node(subs[i], path + ".subviews[" + std::to_string(i) + "]", depth + 1);
                if (!sub) return nullptr;
                view->addSubview(sub);
            }
        }
        return view;
    }
};
}  // namespace

platform::Value dumpTree(const View& view) { return dumpNode(view); }

std::shared_ptr<View> buildTree(const platform::Value& dump, platform::ErrorPtr* error, const TreeDumpLimits& limits) {
    Builder b{limits, 0, {}};
    std::shared_ptr<View> root;
    // The setters change layer properties, so the build runs with animation off. The root is read
    // right after the block.
    Animation::performWithoutAnimation([&] { root = b.node(dump, "$", 0); });
    // On success *error is left untouched. On failure the views built so far are released as the
    // recursion unwinds.
    if (!root && error) *error = platform::Error::withDescription(kUIErrorDomain, 20, "bad tree dump: " + b.fault);
    return root;
}

}  // namespace platform::ui
