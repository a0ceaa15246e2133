/*
 * Walks WebKit's whole feature list and turns off two hidden-page features, matched by identifier,
 * in the given settings.
 */
#include "webview_pace.hpp"

#include <string_view>

namespace quorin::shell {

void keep_pace_when_hidden(WebKitSettings* settings) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* f = webkit_feature_list_get(features, i);
    // Matching by identifier means a feature the running WebKit does not list is skipped without
    // an error.
    const std::string_view id = webkit_feature_get_identifier(f);
    if (id == "HiddenPageDOMTimerThrottling" || id == "HiddenPageCSSAnimationSuspension")
      webkit_settings_set_feature_enabled(settings, f, FALSE);
  }
  webkit_feature_list_unref(features);
}

}  // namespace quorin::shell
