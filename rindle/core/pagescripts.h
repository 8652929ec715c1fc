// Scripts rindle runs in the pages it shows: the element picker, the
// definition of window.external, and the reading of the document.
#pragma once

#include <string>
#include <string_view>

namespace rindle {

inline constexpr char kPickPrompt[] = "Move mouse over webpage and click to pick HTML.";
inline constexpr char kPickFailed[] = "Could not start capture on this page, please try another.";

// The picking script, run as one text in the page's window. Its globals carry
// the prefix RNX: every 100 ms (doRNXReport) the element under the mouse, when
// it changed, gets a dotted "#cc0000" border of 1 pixel, the one before loses
// it, and the element's outer HTML goes to window.external.CurrentHTML; the
// first click on the page picks: it stops the ticks, takes the border off the
// last element (its HTML stays where it was sent) and does not follow a link.
// Escape in the page stops picking the same way, without a pick. RNXPicking
// is true while picking runs; RNXPicked tells, afterwards, whether a click
// ended it.
//
// The border is a run-time style: the element's own style attribute is kept
// aside while the border shows and put back when it goes, and the HTML
// reported is read with the page's own attribute in place.
//
// The script's value is true once picking has started.
std::string BuildPickScript();

// Stops picking in the page (RNXStopPick): true when the picking script was there.
std::string StopPickScript();
// "picking", "picked" (a click ended it) or "stopped".
std::string PickingStateScript();

// The script that defines window.external before the page's own scripts run:
// an object with one method, CurrentHTML(str), which hands str to the object
// named hostObject on the page's web channel. channelLibrary is the text of the
// channel's client library (qwebchannel.js); it is kept private to the script,
// so the page sees nothing but window.external. Calls made before the channel
// is ready are queued and sent, in order, once it is.
std::string BuildExternalScript(std::string_view channelLibrary, std::string_view hostObject);

// Reads the current document for a view: an object {html: false} when the
// page holds no HTML document, else {html: true} with, for views 1 and 2,
// outerHTML and, for view 3, outerText of the root element.
std::string DocumentQueryScript(int viewIndex);

}  // namespace rindle
