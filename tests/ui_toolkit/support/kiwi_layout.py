#!/usr/bin/python3
"""Lays out a constraint scenario with Debian's kiwisolver, independently of
the toolkit's own solver, and prints the frames as JSON.

Input (stdin or argv[1]): {"views": [...], "constraints": [...], "rtl": bool,
"changes": [[index, constant], ...]}.
  view: {"name", "parent" (absent for the root), "frame" [x, y, w, h]
         (root, and views that translate their frame), "translates" bool,
         "intrinsic" [w, h] (-1 for none), "hug" [h, v], "comp" [h, v],
         "wrap" {"words": [widths], "space": s, "line": h}}
  constraint: [first, attribute, relation, second or null, attribute or
               null, multiplier, constant, priority]
The semantics are those of the toolkit's layout: four variables per view in
the root's space; the root at (0, 0) with its frame size; a translating view
fixed at its frame in its superview; intrinsic sizes as hugging (<=) and
compression resistance (>=) at their priorities; leading/trailing mirrored
in right-to-left; views whose height follows their width re-measured at
their solved width until it settles. After solving, each entry of "changes"
sets a constraint's constant and the layout is solved again; every layout
is printed ({"layouts": [{name: [x, y, w, h]}, ...]}).

With "bench": N, prints mean nanoseconds of two measurements (and the
process's CPU time of the first as "scratchCpuNs"), each at
kiwisolver's best: "scratchNs", a new solver given every constraint and
solved, N times, with the variables, expressions and constraints made once
beforehand (outside the timing); and "changeNs", the first entry of
"changes" made through an edit variable (the constraint's constant is the
variable, moved with suggestValue) and solved, 20 N times, alternating
between the new and the old constant.
"""

import json
import sys
import time

import kiwisolver as kiwi


def wrap_size(wrap, width):
    words, space, line = wrap["words"], wrap["space"], wrap["line"]
    if not words:
        return 0.0, 0.0
    if width is None:
        return sum(words) + space * (len(words) - 1), float(line)
    lines, current, widest = 1, None, 0.0
    for w in words:
        if current is None:
            current = w
        elif current + space + w <= width + 1e-9:
            current += space + w
        else:
            widest = max(widest, current)
            lines += 1
            current = w
    widest = max(widest, current)
    return widest, float(lines * line)


class Scenario:
    def __init__(self, definition):
        self.definition = definition
        self.views = {v["name"]: v for v in definition["views"]}
        self.order = [v["name"] for v in definition["views"]]
        self.rtl = definition.get("rtl", False)

    def build(self, solver=None):
        s = solver if solver is not None else kiwi.Solver()
        self.solver = s
        self.var = {}
        for name in self.order:
            self.var[name] = tuple(kiwi.Variable(name + k) for k in ("x", "y", "w", "h"))
        self.intrinsic_cns = {}
        self.basis = {}
        for name in self.order:
            v = self.views[name]
            x, y, w, h = self.var[name]
            parent = v.get("parent")
            if parent is None:
                s.addConstraint(x == 0)
                s.addConstraint(y == 0)
                if v.get("translates", True):
                    s.addConstraint(w == v["frame"][2])
                    s.addConstraint(h == v["frame"][3])
            elif v.get("translates", True):
                px, py, _, _ = self.var[parent]
                f = v["frame"]
                s.addConstraint(x - px == f[0])
                s.addConstraint(w == f[2])
                s.addConstraint(y - py == f[1])
                s.addConstraint(h == f[3])
            self.set_intrinsic(name, None)
        self.cns = []
        for c in self.definition["constraints"]:
            self.cns.append(self.add_user(c))

    def set_intrinsic(self, name, width):
        v = self.views[name]
        s = self.solver
        for cn in self.intrinsic_cns.get(name, []):
            s.removeConstraint(cn)
        if "wrap" in v:
            iw, ih = wrap_size(v["wrap"], width)
        else:
            iw, ih = v.get("intrinsic", [-1, -1])
        hug = v.get("hug", [250, 250])
        comp = v.get("comp", [750, 750])
        _, _, w, h = self.var[name]
        made = []
        for axis, (var, value) in enumerate(((w, iw), (h, ih))):
            if value < 0:
                continue
            for cn in ((var <= value) | strength(hug[axis]), (var >= value) | strength(comp[axis])):
                s.addConstraint(cn)
                made.append(cn)
        self.intrinsic_cns[name] = made

    def expr(self, name, attr, flip):
        x, y, w, h = self.var[name]
        sgn = -1 if flip else 1
        if attr == "left":
            return x
        if attr == "right":
            return x + w
        if attr == "leading":
            return -(x + w) if flip else x
        if attr == "trailing":
            return -x if flip else x + w
        if attr == "centerX":
            return sgn * (x + 0.5 * w)
        if attr == "top":
            return y
        if attr == "bottom":
            return y + h
        if attr == "centerY":
            return y + 0.5 * h
        if attr == "width":
            return 1 * w
        if attr == "height":
            return 1 * h
        raise ValueError(attr)

    def add_user(self, c, constant=None):
        first, a1, rel, second, a2, mult, const, prio = c
        if constant is not None:
            const = constant
        flip = self.rtl and ("leading" in (a1, a2) or "trailing" in (a1, a2))
        lhs = self.expr(first, a1, flip)
        rhs = (self.expr(second, a2, flip) * mult + const) if second is not None else const
        cn = lhs == rhs if rel == "==" else (lhs <= rhs if rel == "<=" else lhs >= rhs)
        cn = cn | strength(prio)
        self.solver.addConstraint(cn)
        return cn

    def change(self, index, constant):
        self.solver.removeConstraint(self.cns[index])
        c = list(self.definition["constraints"][index])
        c[6] = constant
        self.definition["constraints"][index] = c
        self.cns[index] = self.add_user(c)

    def solve(self):
        self.solver.updateVariables()
        wrapping = [n for n in self.order if "wrap" in self.views[n]]
        for _ in range(8):
            changed = False
            for name in wrapping:
                width = max(0.0, self.var[name][2].value())
                if name in self.basis and abs(self.basis[name] - width) < 1e-6:
                    continue
                self.basis[name] = width
                self.set_intrinsic(name, width)
                changed = True
            if not changed:
                break
            self.solver.updateVariables()

    def frames(self):
        out = {}
        for name in self.order:
            x, y, w, h = (v.value() for v in self.var[name])
            parent = self.views[name].get("parent")
            if parent is not None:
                px, py = self.var[parent][0].value(), self.var[parent][1].value()
            else:
                px, py = x, y
            out[name] = [x - px, y - py, max(0.0, w), max(0.0, h)]
        return out


class Recorder:
    """Stands in for a solver while a scenario is built: keeps the constraints."""

    def __init__(self):
        self.constraints = []

    def addConstraint(self, cn):
        self.constraints.append(cn)

    def removeConstraint(self, cn):
        self.constraints.remove(cn)

    def updateVariables(self):
        pass


def bench(definition, n):
    sc = Scenario(definition)
    recorder = Recorder()
    sc.build(recorder)
    constraints = list(recorder.constraints)
    t0 = time.perf_counter_ns()
    c0 = time.process_time_ns()
    for _ in range(n):
        s = kiwi.Solver()
        for cn in constraints:
            s.addConstraint(cn)
        s.updateVariables()
    scratch = (time.perf_counter_ns() - t0) / n
    scratch_cpu = (time.process_time_ns() - c0) / n

    # The changed constraint's constant as an edit variable.
    index, constant = definition["changes"][0]
    first, a1, rel, second, a2, mult, other, prio = definition["constraints"][index]
    edit = kiwi.Variable("edit")
    flip = sc.rtl and ("leading" in (a1, a2) or "trailing" in (a1, a2))
    lhs = sc.expr(first, a1, flip)
    rhs = (sc.expr(second, a2, flip) * mult + edit) if second is not None else 1 * edit
    cn = lhs == rhs if rel == "==" else (lhs <= rhs if rel == "<=" else lhs >= rhs)
    s = kiwi.Solver()
    for c in constraints:
        if c is not sc.cns[index]:
            s.addConstraint(c)
    s.addConstraint(cn | strength(prio))
    s.addEditVariable(edit, "strong")
    s.suggestValue(edit, other)
    s.updateVariables()
    m = 20 * n
    t0 = time.perf_counter_ns()
    for i in range(m):
        s.suggestValue(edit, constant if i % 2 == 0 else other)
        s.updateVariables()
    change = (time.perf_counter_ns() - t0) / m
    return scratch, change, scratch_cpu


def strength(priority):
    return "required" if priority >= 1000 else float(priority)


def main():
    text = open(sys.argv[1]).read() if len(sys.argv) > 1 else sys.stdin.read()
    definition = json.loads(text)
    if "bench" in definition:
        scratch, change, scratch_cpu = bench(definition, int(definition["bench"]))
        print(json.dumps({"scratchNs": scratch, "changeNs": change, "scratchCpuNs": scratch_cpu}))
        return
    sc = Scenario(definition)
    sc.build()
    sc.solve()
    layouts = [sc.frames()]
    for index, constant in definition.get("changes", []):
        sc.change(index, constant)
        sc.solve()
        layouts.append(sc.frames())
    print(json.dumps({"layouts": layouts}))


if __name__ == "__main__":
    main()
