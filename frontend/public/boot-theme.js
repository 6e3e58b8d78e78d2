// Runs once, before the first paint: picks the light or dark theme and decides
// whether the dark splash frame is shown, so the first frame already has the
// right colours. A file of its own because the page's policy allows no inline
// script. The entry chunk applies the same theme rules again once it loads.
(function () {
  "use strict";

  var root = document.documentElement;

  function readRecord(key) {
    try {
      var text = window.localStorage.getItem(key);
      if (text === null) return null;
      var value = JSON.parse(text);
      return value !== null && typeof value === "object" && !Array.isArray(value) ? value : null;
    } catch (error) {
      return null;
    }
  }

  var preference = "system";
  var stored = readRecord("orvane.theme-preference");
  if (
    stored &&
    stored.version === 1 &&
    (stored.preference === "light" || stored.preference === "dark" || stored.preference === "system")
  ) {
    preference = stored.preference;
  }

  var theme = preference;
  if (preference === "system") {
    try {
      theme = window.matchMedia("(prefers-color-scheme: dark)").matches ? "dark" : "light";
    } catch (error) {
      theme = "light";
    }
  }

  root.setAttribute("data-theme", theme);
  root.style.colorScheme = theme;

  // A played intro means this is not the first run: go straight to the
  // workbench without the splash frame.
  var intro = readRecord("orvane.launch-intro");
  if (intro && intro.version === 1 && typeof intro.playedVersion === "string" && intro.playedVersion !== "") {
    root.setAttribute("data-boot-splash", "hidden");
  }

  var themeColor = document.querySelector('meta[name="theme-color"]');
  if (themeColor) themeColor.setAttribute("content", theme === "dark" ? "#0a0a0b" : "#f5f5f3");
})();
