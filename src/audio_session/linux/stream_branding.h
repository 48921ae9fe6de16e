#pragma once
// The branding on Linux: the engine's sound streams carry it from their creation. A
// sound-server client cannot rename another client's stream, so there is no renaming round.

namespace harrowdeck::audio_session::linux_streams {

// The sound server's client library takes `PULSE_PROP_OVERRIDE_<property>` from the
// environment as a property of the connection (the streams' sound-server client) that
// overrides what the program sets there; a stream carries its client's properties except those
// it sets itself. The engine's audio process inherits the client's environment: its streams
// carry the name, but each keeps the icon the engine names on it; the client's icon is named
// on their sound-server client.
inline constexpr const char* kStreamNameVariable = "PULSE_PROP_OVERRIDE_application.name";
inline constexpr const char* kStreamIconVariable = "PULSE_PROP_OVERRIDE_application.icon_name";

}  // namespace harrowdeck::audio_session::linux_streams
