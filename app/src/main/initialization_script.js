// Kavro Desktop shows the service in one window and opens no other. A request for a new
// window (a link with target "_blank", window.open) or for printing becomes a navigation of
// this page to "/__ext_open__?u=" + the wanted URL on the page's own origin. The desktop shell
// watches for that path: it hands the URL to the default browser and cancels the navigation,
// so this page stays where it is. Same-origin links stay in the window, where the sign-in
// cookie and the desktop User-Agent are.
(function () {
  if (window.__kavroExtPatched) return;
  window.__kavroExtPatched = true;

  var web = /^https?:\/\//i;

  function abs(u) {
    try {
      return new URL(u, window.location.href).href;
    } catch (e) {
      return u ? String(u) : "";
    }
  }

  // A link's address as text: an SVG link's href property is no text, so the attribute is
  // resolved against the document, as an HTML link resolves its own.
  function address(href) {
    try {
      return new URL(href, document.baseURI).href;
    } catch (e) {
      return href;
    }
  }

  function sameOrigin(u) {
    try {
      var url = new URL(u);
      return url.protocol + "//" + url.host === window.location.protocol + "//" + window.location.host;
    } catch (e) {
      return false;
    }
  }

  function openExternal(u) {
    try {
      window.location.href = window.location.protocol + "//" + window.location.host +
        "/__ext_open__?u=" + encodeURIComponent(u);
      return true;
    } catch (e) {
      return false;
    }
  }

  function ext(u) {
    u = abs(u);
    if (!web.test(u) || sameOrigin(u)) return false;
    return openExternal(u);
  }

  var nativeOpen = window.open;
  window.open = function (url) {
    if (url) {
      var target = abs(url);
      if (web.test(target)) {
        if (sameOrigin(target)) window.location.href = target;
        else openExternal(target);
        return null;
      }
    }
    try {
      return nativeOpen ? nativeOpen.apply(window, arguments) : null;
    } catch (e) {
      return null;
    }
  };

  window.print = function () {
    openExternal(window.location.href);
  };

  document.addEventListener("click", function (event) {
    var start = event.target;
    var link = start && start.closest ? start.closest('a[target="_blank"]') : null;
    var href = link ? link.getAttribute("href") : null;
    if (!href) return;
    var url = abs(address(href));
    if (!web.test(url)) return;
    if (sameOrigin(url)) {
      window.location.href = url;
      event.preventDefault();
      return;
    }
    if (ext(url)) event.preventDefault();
  }, true);
})();
