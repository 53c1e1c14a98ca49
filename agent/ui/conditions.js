// Run conditions: the "Run conditions" panel, from the State's "conditions" while a
// run goes on and the report's afterwards, warnings first. Every value is inserted
// as text.
velto.renderConditions = (function () {
  "use strict";
  var str = velto.str, isNum = velto.isNum, list = velto.list, obj = velto.obj, el = velto.el;
  function fixed(v, d) { return Number(v).toFixed(d); }
  function power(m) {
    var source = str(m.powerSource);
    var charge = isNum(m.chargePercent) ? " · " + fixed(m.chargePercent, 0) + "% charge" : "";
    return source === "battery" ? "Battery" + charge : source === "mains" ? "Mains" + charge : "Unknown";
  }
  function temp(m) {
    if (isNum(m.tempC)) return fixed(m.tempC, 1) + "°C";
    return m.tempNeedsAdmin === true ? "Unknown (needs administrator)" : "Unknown";
  }
  function memory(s) {
    if (!isNum(s.freeMemoryMb)) return "Unknown";
    var free = fixed(s.freeMemoryMb / 1024, 1) + " GB free";
    return isNum(s.totalMemoryMb) ? free + " of " + fixed(s.totalMemoryMb / 1024, 1) + " GB" : free;
  }
  var drawn = null;
  return function render(state) {
    var panel = document.getElementById("conditionsPanel");
    if (!panel) return;
    state = obj(state);
    var c = state.conditions != null ? obj(state.conditions) : obj(obj(state.report).conditions);
    var running = str(state.status) === "running";
    // Drawn again only when the conditions (or whether a run goes on) changed.
    var key = velto.keyOf([c, running]);
    if (key === drawn) return;
    drawn = key;
    var known = Object.keys(c).length > 0;
    panel.hidden = !known && !running;
    var badge = document.getElementById("conditionsState");
    var flagsNode = document.getElementById("conditionsFlags");
    var factsNode = document.getElementById("conditionsFacts");
    flagsNode.textContent = "";
    factsNode.textContent = "";
    if (!known) {
      badge.className = "cond-state";
      badge.textContent = "Checking…";
      return;
    }
    var flags = list(c.flags).map(obj);
    badge.className = "cond-state " + (flags.length ? "warn" : "ok");
    badge.textContent = flags.length ? flags.length + (flags.length === 1 ? " warning" : " warnings") : "No warnings";
    flags.forEach(function (f) {
      var row = el("li");
      row.setAttribute("data-flag", str(f.key));
      row.appendChild(el("b", null, str(f.title)));
      row.appendChild(el("span", null, str(f.advice)));
      flagsNode.appendChild(row);
    });
    var s = obj(c.start), end = c.end != null ? obj(c.end) : null;
    var facts = [
      ["Power", power(s)],
      ["Power plan", str(s.powerPlan) || "Unknown"],
      ["Background load", isNum(s.backgroundLoadPercent) ? fixed(s.backgroundLoadPercent, 1) + "%" : "Unknown"],
      ["Start temperature (ACPI thermal zone)", temp(s)],
      ["Free memory", memory(s)],
      ["Virtual machine", s.virtualMachine === true ? "Yes" : s.virtualMachine === false ? "No" : "Unknown"]
    ];
    if (end) {
      facts.push(["Power at the end", power(end)]);
      facts.push(["End temperature (ACPI thermal zone)", temp(end)]);
    }
    facts.forEach(function (f) {
      factsNode.appendChild(el("dt", null, f[0]));
      factsNode.appendChild(el("dd", null, f[1]));
    });
  };
})();
