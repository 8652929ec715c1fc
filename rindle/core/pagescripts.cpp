/*
 * Builds the JavaScript texts rindle runs in pages. The external script defines window.external,
 * and the pick script's doRNXReport calls window.external.CurrentHTML to send the hovered HTML to
 * the host. StopPickScript and PickingStateScript act on the pick script's RNX globals, so they
 * only stop or report picking after BuildPickScript's text has run in that page.
 * DocumentQueryScript stands alone.
 */
#include "pagescripts.h"

#include "views.h"

namespace rindle {

std::string BuildPickScript() {
  // The script may be run again: a running timer is cleared first, and document listeners are
  // attached only once, guarded by document.RNXHandlersAttached. The closing "true;" is the
  // script's result value.
  return R"JS(var RNXcurrX, RNXcurrY, RNXcurrElem, RNXTimer, RNXActive, RNXPicking, RNXPicked;

function RNXSetRuntimeBorder(el) {
  if (el.RNXOwnStyle === undefined) el.RNXOwnStyle = el.getAttribute('style');
  el.style.setProperty('border-width', '1px', 'important');
  el.style.setProperty('border-style', 'dotted', 'important');
  el.style.setProperty('border-color', '#cc0000', 'important');
}

function RNXClearRuntimeBorder(el) {
  if (el.RNXOwnStyle === undefined) return;
  if (el.RNXOwnStyle === null) el.removeAttribute('style');
  else el.setAttribute('style', el.RNXOwnStyle);
  el.RNXOwnStyle = undefined;
}

function RNXOuterHTML(el) {
  var own = el.RNXOwnStyle;
  if (own === undefined) return el.outerHTML;
  var shown = el.getAttribute('style');
  if (own === null) el.removeAttribute('style');
  else el.setAttribute('style', own);
  var html = el.outerHTML;
  el.setAttribute('style', shown);
  return html;
}

// Ends picking: no more ticks, and the outline leaves the last element.
function RNXStopPick(picked) {
  clearInterval(RNXTimer);
  RNXActive = false;
  RNXPicking = false;
  RNXPicked = !!picked;
  if (RNXcurrElem && RNXcurrElem.style) RNXClearRuntimeBorder(RNXcurrElem);
}

function RNXMouseCaptureFn() {
  if (document.RNXHandlersAttached) return;  // a later pick reuses them
  document.RNXHandlersAttached = true;
  document.addEventListener('mousemove', function (e) {
    document.RNXMouseCaptureEventX = e.clientX;
    document.RNXMouseCaptureEventY = e.clientY;
  }, true);
  document.addEventListener('click', function (e) {
    if (!RNXPicking) return;
    RNXStopPick(true);
    e.preventDefault();
    e.stopPropagation();
    return false;
  }, true);
  document.addEventListener('keydown', function (e) {
    if (RNXPicking && e.key === 'Escape') RNXStopPick(false);
  }, true);
}

function doRNXReport() {
  var objE, blnOK;
  RNXActive = true;
  blnOK = false;
  var x = document.RNXMouseCaptureEventX, y = document.RNXMouseCaptureEventY;
  if (x && y && (x != RNXcurrX || y != RNXcurrY)) {
    blnOK = true;
    RNXcurrX = x;
    RNXcurrY = y;
  }
  if (blnOK) {
    objE = document.elementFromPoint(RNXcurrX, RNXcurrY);
    if (objE && objE !== RNXcurrElem) {
      if (RNXcurrElem && RNXcurrElem.style) RNXClearRuntimeBorder(RNXcurrElem);
      if (objE.style) RNXSetRuntimeBorder(objE);
      RNXcurrElem = objE;
      window.external.CurrentHTML(RNXOuterHTML(RNXcurrElem));
    }
  }
}

if (RNXTimer) clearInterval(RNXTimer);
RNXcurrX = RNXcurrY = undefined;
RNXPicking = true;
RNXPicked = false;
RNXTimer = setInterval(doRNXReport, 100);
RNXMouseCaptureFn();
true;
)JS";
}

// Everything sits inside one function, so QWebChannel and the queue stay hidden from the page. If
// window.external cannot be redefined, plain assignment is used instead. connect retries up to 499
// times, 20 ms apart (about 10 s), waiting for qt.webChannelTransport; if it never appears, calls
// stay queued.
std::string BuildExternalScript(std::string_view channelLibrary, std::string_view hostObject) {
  std::string s = "(function () {\n";
  s += channelLibrary;
  s += R"JS(
  var host = null, queue = [], tries = 0;
  var external = {
    CurrentHTML: function (str) {
      str = String(str);
      if (host) host.CurrentHTML(str);
      else queue.push(str);
    }
  };
  Object.freeze(external);
  try {
    Object.defineProperty(window, 'external', {value: external, writable: false, configurable: false, enumerable: true});
  } catch (e) {
    window.external = external;
  }
  function connect() {
    if (typeof qt === 'undefined' || !qt.webChannelTransport) {
      if (++tries < 500) setTimeout(connect, 20);
      return;
    }
    new QWebChannel(qt.webChannelTransport, function (channel) {
      host = channel.objects[')JS";
  // hostObject is inserted inside a quoted JavaScript string as it stands, so it must be a plain
  // channel object name.
  s += hostObject;
  s += R"JS('];
      while (queue.length) host.CurrentHTML(queue.shift());
    });
  }
  connect();
})();
)JS";
  return s;
}

// The typeof test avoids a ReferenceError, so a page that never ran the pick script simply yields
// false.
std::string StopPickScript() { return "(typeof RNXStopPick === 'function') ? (RNXStopPick(false), true) : false"; }

std::string PickingStateScript() {
  // Before any pick the globals are undefined, which gives 'stopped'. RNXPicked only matters once
  // RNXPicking is false.
  return "(typeof RNXPicking === 'undefined') ? 'stopped' : RNXPicking ? 'picking' : RNXPicked ? 'picked' : 'stopped'";
}

std::string DocumentQueryScript(int viewIndex) {
  std::string s = R"JS((function () {
  var d = document, t = d.contentType;
  if (!d.documentElement || (t !== 'text/html' && t !== 'application/xhtml+xml')) return {html: false};
  var r = {html: true};
)JS";
  // Views 1 and 2 read outerHTML and view 3 reads outerText, while view 0 gets only the html flag.
  if (viewIndex == kViewHtml || viewIndex == kViewHtmlNoScripts) s += "  r.outerHTML = d.documentElement.outerHTML;\n";
  if (viewIndex == kViewText) s += "  r.outerText = d.documentElement.outerText;\n";
  s += "  return r;\n})()";
  return s;
}

}  // namespace rindle
