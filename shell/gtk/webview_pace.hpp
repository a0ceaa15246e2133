// A webview's pace while its window is hidden.
#pragma once

#include <webkit2/webkit2.h>

namespace quorin::shell {

// Background throttling "disabled": a hidden page keeps its timers at full pace (WebKit would
// otherwise let a 10 ms timer fire about once a second) and its CSS animations running. Animation
// frames still pause while the view is not drawn: WebKit offers no switch for that.
void keep_pace_when_hidden(WebKitSettings* settings);

}  // namespace quorin::shell
