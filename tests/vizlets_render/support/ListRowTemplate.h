// A 15-element list row (icons, texts, a button and separators placed
// relative to each other) and its data, laid out at 390 x 96: the rendering
// benchmark's row, whose frames the builder test checks against golden
// frames and kiwisolver.
#pragma once

namespace rendertest {

// Elements refer to each other by id, also ahead of their declaration: the title ends 8 points
// before the amount, which comes later in the list. At 390 points wide the icon spans 16 to 56, so
// the title starts at 56 + 12 = 68, the same 68 the separator has as its margin; change one and
// the other no longer lines up. From the right, the amount and the button end at 390 - 16 = 374,
// the button starts at 302, the chevron covers 286 to 294 and the status text ends at 280.
inline constexpr const char* kListRowTemplate =
    R"({"container":{"type":"composite","id":"row","layout":{"height":96}},"elements":[
  {"type":"line","id":"icon","layout":{"width":40,"height":40,"alignParentLeft":true,"marginLeft":16,"alignParentTop":true,"marginTop":12},"style":{"backgroundColor":"#3366CC","cornerRadius":20}},
  {"type":"text","id":"title","layout":{"rightOf":"icon","marginLeft":12,"alignTop":"icon","leftOf":"amount","marginRight":8},"style":{"textSize":16,"numberOfLines":1}},
  {"type":"text","id":"subtitle","layout":{"below":"title","marginTop":2,"alignLeft":"title","alignRight":"title"},"style":{"textSize":12,"numberOfLines":1}},
  {"type":"text","id":"amount","layout":{"alignParentRight":true,"marginRight":16,"alignTop":"icon"},"style":{"textSize":16,"numberOfLines":1}},
  {"type":"text","id":"date","layout":{"below":"amount","marginTop":2,"alignRight":"amount"},"style":{"textSize":11,"numberOfLines":1}},
  {"type":"line","id":"badge","layout":{"width":12,"height":12,"alignRight":"icon","alignBottom":"icon"},"style":{"backgroundColor":"#33CC66"}},
  {"type":"attributedText","id":"note","layout":{"below":"subtitle","marginTop":4,"alignLeft":"title","alignParentRight":true,"marginRight":16},"style":{"textSize":12,"numberOfLines":1}},
  {"type":"button","id":"action","layout":{"width":72,"height":24,"below":"date","marginTop":6,"alignRight":"amount"},"style":{"textSize":12,"backgroundColor":"#EEEEEE"}},
  {"type":"line","id":"dot1","layout":{"width":4,"height":4,"rightOf":"icon","marginLeft":12,"below":"note","marginTop":6}},
  {"type":"line","id":"dot2","layout":{"width":4,"height":4,"rightOf":"dot1","marginLeft":4,"alignTop":"dot1"}},
  {"type":"line","id":"dot3","layout":{"width":4,"height":4,"rightOf":"dot2","marginLeft":4,"alignTop":"dot1"}},
  {"type":"text","id":"tag","layout":{"rightOf":"dot3","marginLeft":6,"alignVerticalCenter":"dot1"},"style":{"textSize":10,"numberOfLines":1}},
  {"type":"line","id":"chevron","layout":{"width":8,"height":14,"leftOf":"action","marginRight":8,"alignVerticalCenter":"action"}},
  {"type":"text","id":"status","layout":{"leftOf":"chevron","marginRight":6,"alignVerticalCenter":"action"},"style":{"textSize":10,"numberOfLines":1}},
  {"type":"line","id":"separator","layout":{"height":1,"alignParentBottom":true,"alignParentLeft":true,"marginLeft":68,"alignParentRight":true},"style":{"backgroundColor":"#DDDDDD"}}]})";

// Keys are the ids of the template's text, attributed text and button elements, so an id renamed
// there has to be renamed here; the seven line elements need no entry. The texts affect the frames
// too: a longer amount moves its left edge and narrows the title and the subtitle aligned to it.
// The bold run and the link put markup into the measured texts.
inline constexpr const char* kListRowData =
    R"({"title":{"label":"Coffee <b>Corner</b>"},"subtitle":{"label":"Card ending 4242"},
  "amount":{"label":"4.20"},"date":{"label":"12:30"},"note":{"label":"Split with <a href=orvo://friends>friends</a>"},
  "action":{"label":"Details","actions":[{"type":"tap","url":"orvo://details"}]},"tag":{"label":"Food"},
  "status":{"label":"Paid"}})";

}  // namespace rendertest
