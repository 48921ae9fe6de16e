#pragma once
// What failed in a framework facility (HTTP, the opener, the signature check, the updater),
// reported as a kind with its detail instead of a text: the framework writes no user text.
// The client words every kind (`AppBuilder::word_failures`); a facility that answers a
// page's call with a failure answers the client's words.

#include <chrono>
#include <functional>
#include <string>

#include "framework/core/result.h"

namespace harrowdeck::fw {

enum class FailureKind {
    // Already worded where it arose: `detail` is the whole text (a platform layer's text,
    // a test double's).
    PlatformText,

    // HTTP.
    HttpWithoutApplication,  // no application object to run the request on
    AddressInvalid,          // the address does not parse
    NoAnswerInTime,          // `limit`: the request's time limit
    RequestCancelled,
    TooManyRedirects,
    UnsafeRedirect,          // the caller refused where a redirect leads
    AnswerTooLarge,
    ServerStalled,           // `limit`: how long no data came
    TransferBroken,          // `detail`: the network's message; the answer had begun
    ServerUnreachable,       // `detail`: the network's message
    NoAnswerReceived,        // the connection ended without an answer
    HelperEnded,             // the HTTP helper process ended before its answer
    HelperAnswerUnreadable,  // the HTTP helper's answer did not follow its protocol

    // The opener.
    NotOpened,  // the system's handler did not take the address

    // Starting a program.
    ProgramNotAbsolute,
    ProgramNotStarted,  // `detail`: the system's message
    OwnPathUnknown,     // `detail`: the system's message

    // The profile.
    PageStorageNotSaved,  // at exit; `detail`: the profile directory, ": " and the system's message

    // The update signature (minisign).
    SignatureCheckUnavailable,  // this build has no signature check
    CryptoUnavailable,
    KeyNotMinisign,
    KeyUnreadable,
    SignatureNotMinisign,
    SignatureUnreadable,
    GlobalSignatureUnreadable,
    SignatureMethodUnknown,
    SignedWithOtherKey,
    SignatureInvalid,
    TrustedCommentInvalid,
    SignatureForOtherVersion,  // `detail`: the offered version

    // The updater.
    NoUpdateEndpoint,
    NoUpdateKey,
    NoHttpForCheck,
    EndpointNotSafe,
    UpdateServerStatus,  // `detail`: the HTTP status
    AnswerNotJson,
    AnswerWithoutVersion,
    AnswerWithInvalidVersion,
    AnswerWithoutSafeDownload,
    AnswerWithoutSignature,
    NoHttpForDownload,
    DownloadAddressNotSafe,
    DownloadStatus,  // `detail`: the HTTP status
    PackageIncomplete,

    // The update package on disk; `detail`: the system's message (POSIX) or error code
    // (Windows) where there is one.
    PackageFolderUnknown,
    PackageFolderNotMade,
    PackageFolderUnreadable,
    PackageFolderNotOwned,
    PackageFolderNotProtected,
    PackageFolderNotPlain,  // a link or no folder
    OldPackageNotRemoved,
    PackageNotSaved,

    // The updater's page commands.
    UpdateFailed,             // an unexpected error; `detail`: its message
    UpdateFailedUnexplained,  // an unexpected error without a message
    OfferGone,         // the offer named is not the latest
    PackageNotLoaded,  // install before download
};
// Keep at the last kind.
inline constexpr FailureKind kLastFailureKind = FailureKind::PackageNotLoaded;

struct Failure {
    FailureKind kind;
    std::string detail{};
    std::chrono::milliseconds limit{};
};

// A value, or the failure that prevented it.
template <class T>
using Outcome = Result<T, Failure>;

// The client's words for a failure.
using FailureWords = std::function<std::string(const Failure&)>;

}  // namespace harrowdeck::fw
