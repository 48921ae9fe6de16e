// Windows: nothing is routed; console control events keep their default action.

#include "framework/qt/termination_signals.h"

namespace harrowdeck::fw {

void route_termination_signals(QObject&, std::function<void()>) {}

}  // namespace harrowdeck::fw
