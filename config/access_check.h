#pragma once
// The framework's access check on top of the compiled-in permission table.

#include <memory>

#include "config/permissions/manifests.h"
#include "config/permissions/permission_table.h"
#include "framework/core/context.h"

namespace harrowdeck::config {

class PermissionAccessCheck final : public fw::AccessCheck {
public:
    PermissionAccessCheck(permissions::ManifestMap manifests, permissions::PermissionTable table)
        : manifests_(std::move(manifests)), table_(std::move(table)) {}

    // A remote page whose URL does not parse is refused.
    bool admits(std::string_view command, std::string_view window_label, std::string_view webview_label,
                const fw::PageOrigin& origin) const override;

    const permissions::ManifestMap& manifests() const { return manifests_; }
    const permissions::PermissionTable& table() const { return table_; }

private:
    permissions::ManifestMap manifests_;
    permissions::PermissionTable table_;
};

}  // namespace harrowdeck::config
