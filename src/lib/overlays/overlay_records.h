#pragma once
// The five overlay state records with their text rules, readers and JSON writer.

#include "lib/overlays/json_reading.h"
#include "lib/overlays/radio_overlay_state.h"
#include "lib/overlays/role_overlay_state.h"
#include "lib/overlays/route_overlay_state.h"
#include "lib/overlays/search_overlay_state.h"
#include "lib/overlays/simulator_overlay_state.h"
#include "lib/overlays/text.h"
#include "shared/characters.h"
#include "shared/json_writer.h"
