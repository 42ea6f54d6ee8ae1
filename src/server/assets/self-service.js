// The employee's own page works without this script. With it: buttons that open or close every
// line's explanation at once and print the page (with the explanations that are open).
(function () {
  "use strict";
  var tools = document.getElementById("tools");
  if (!tools) return;
  var all = function () { return document.querySelectorAll("#schedule details"); };
  var setAll = function (open) {
    var list = all();
    for (var i = 0; i < list.length; i++) list[i].open = open;
  };
  var button = function (label, action) {
    var b = document.createElement("button");
    b.type = "button";
    b.textContent = label;
    b.addEventListener("click", action);
    tools.appendChild(b);
    return b;
  };
  var opened = false;
  var toggle = button(tools.dataset.openAll, function () {
    opened = !opened;
    setAll(opened);
    toggle.textContent = opened ? tools.dataset.closeAll : tools.dataset.openAll;
  });
  button(tools.dataset.print, function () { window.print(); });

})();
