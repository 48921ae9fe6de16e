#pragma once
// The framework's window-definition keys. Sizes and positions are logical pixels.

#include <optional>
#include <string>

namespace harrowdeck::fw {

struct WindowDefinition {
    std::string label;
    // An external address (scheme and host), or a local page by its path in the page table.
    std::string url;
    std::string title;

    double width = 800;
    double height = 600;
    std::optional<double> minWidth, minHeight, maxWidth, maxHeight, x, y;
    bool center = false;
    std::optional<bool> preventOverflow;

    bool create = true;
    bool dragDropEnabled = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool fullscreen = false;
    bool focus = true;
    bool focusable = true;
    bool transparent = false;
    bool maximized = false;
    bool visible = true;
    bool decorations = true;
    bool alwaysOnBottom = false;
    bool alwaysOnTop = false;
    bool visibleOnAllWorkspaces = false;
    bool contentProtected = false;
    bool skipTaskbar = false;
    bool hiddenTitle = false;
    bool acceptFirstMouse = false;
    bool shadow = true;
    bool incognito = false;
    bool zoomHotkeysEnabled = false;
    bool browserExtensionsEnabled = false;
    bool useHttpsScheme = false;
    bool javascriptDisabled = false;
    bool allowLinkPreview = true;
    bool disableInputAccessoryView = false;
    bool generalAutofillEnabled = true;

    std::optional<std::string> additionalBrowserArgs;

    // Options this client leaves unset; kept so a definition states every key.
    std::optional<std::string> userAgent, windowClassname, theme, titleBarStyle, trafficLightPosition,
        tabbingIdentifier, windowEffects, parent, proxyUrl, backgroundColor, dataDirectory,
        dataStoreIdentifier, scrollBarStyle, activityName, createdByActivityName, requestedBySceneIdentifier;
    std::optional<bool> devtools, backgroundThrottling;
};

}  // namespace harrowdeck::fw
