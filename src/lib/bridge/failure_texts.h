#pragma once
// The client's words for what failed in the framework's facilities (HTTP, the opener, the
// update signature, the updater): each text is written here once. Pure functions, safe on
// any thread.

#include <string>

#include "framework/core/failure.h"

namespace harrowdeck::bridge {

// The German text of `failure`, its detail (a network's message, a status, a version, a
// time limit) set in.
std::string failure_text(const fw::Failure& failure);

// The outcome with its failure in these words.
Status in_client_words(const fw::Outcome<void>& outcome);

}  // namespace harrowdeck::bridge
