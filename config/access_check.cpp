/*
 * Turns a page's origin into the form the permission table understands, parsing a remote page's
 * URL first, and reduces the decision of `check_command_access` to yes or no.
 */
#include "config/access_check.h"

#include "framework/url/url.h"

namespace harrowdeck::config {

bool PermissionAccessCheck::admits(std::string_view command, std::string_view window_label,
                                   std::string_view webview_label, const fw::PageOrigin& origin) const {
    // A local page is judged by its labels alone; `origin.url` is not read.
    if (origin.local)
        return bool(permissions::check_command_access(table_, command, window_label, webview_label,
                                                      permissions::PageOrigin::local()));
    auto url = url::parse(origin.url);
    if (!url) return false;
    return bool(permissions::check_command_access(table_, command, window_label, webview_label,
                                                  permissions::PageOrigin::remote(std::move(*url))));
}

}  // namespace harrowdeck::config
