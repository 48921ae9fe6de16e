/*
 * Turns a framework failure, which is a kind with a detail or a time limit, into one German
 * sentence for display. failure_text picks the sentence by kind; seconds_text words the limit for
 * the two timeout kinds, and with_store_error joins a package-folder sentence to the system's own
 * message. in_client_words applies the same wording to an operation that returns no value, so its
 * caller gets a Status that is ready to show. Nothing is kept between calls, and a detail enters
 * its sentence exactly as given.
 */
#include "lib/bridge/failure_texts.h"

#include <cmath>
#include <cstdio>

namespace harrowdeck::bridge {
namespace {

using fw::FailureKind;

// "15 Sekunden", "0,3 Sekunden", "1 Sekunde": whole seconds without decimals, others with
// one, after a comma.
std::string seconds_text(std::chrono::milliseconds limit) {
    // Dividing by a double keeps the fraction, so 300 ms becomes 0.3. A multiple of 1000 gives an
    // exact whole number, which makes the comparison with its floor below reliable.
    const double seconds = double(limit.count()) / 1000.0;
    // A 64-bit count of milliseconds has at most 16 digits before the point once divided by 1000,
    // so sign, point, decimal and terminator fit.
    char text[32];
    if (seconds == std::floor(seconds)) std::snprintf(text, sizeof text, "%.0f", seconds);
    else std::snprintf(text, sizeof text, "%.1f", seconds);
    std::string out = text;
    // snprintf writes the decimal separator of the C locale in force. Only a point is replaced, so
    // a comma that is already there stays: 1500 ms gives "1.5" and then "1,5".
    for (auto& c : out)
        if (c == '.') c = ',';
    // The singular depends on the finished text: 1000 ms gives "1 Sekunde", while 0 ms gives "0
    // Sekunden" and 1500 ms "1,5 Sekunden".
    return out + (out == "1" ? " Sekunde" : " Sekunden");
}

// Shared by two kinds, one adding the network's message and the other a fixed ending, so both
// begin alike. The trailing space belongs to the text because the callers add none.
constexpr const char* kServerUnreachable = "Der Server ist nicht erreichbar: ";

// The package store's system error after its text: the display text of the system's error.
std::string with_store_error(const char* text, const std::string& detail) { return std::string(text) + ": " + detail; }

}  // namespace

std::string failure_text(const fw::Failure& failure) {
    const std::string& detail = failure.detail;
    // There is no default case, so a compiler that checks switches over enumerations can warn when
    // a new kind has no sentence here.
    switch (failure.kind) {
        // The detail is already the whole message for this kind, so no client wording is put
        // around it.
        case FailureKind::PlatformText: return detail;

        case FailureKind::HttpWithoutApplication: return "HTTP ist ohne Anwendungsobjekt nicht verfügbar.";
        case FailureKind::AddressInvalid: return "Die Adresse ist ungültig.";
        // The duration comes from the failure's limit and not from its detail: 15000 ms ends the
        // sentence with "15 Sekunden.".
        case FailureKind::NoAnswerInTime: return "Keine Antwort innerhalb von " + seconds_text(failure.limit) + ".";
        case FailureKind::RequestCancelled: return "Die Anfrage wurde abgebrochen.";
        case FailureKind::TooManyRedirects: return "Der Server hat zu oft weitergeleitet.";
        case FailureKind::UnsafeRedirect: return "Eine Weiterleitung zu einer unsicheren Adresse wurde abgelehnt.";
        case FailureKind::AnswerTooLarge: return "Die Antwort ist größer als erlaubt.";
        case FailureKind::ServerStalled:
            return "Der Server hat " + seconds_text(failure.limit) + " lang keine Daten gesendet.";
        case FailureKind::TransferBroken: return "Die Übertragung brach ab: " + detail;
        case FailureKind::ServerUnreachable: return kServerUnreachable + detail;
        // One operand has to be a std::string, since two character pointers cannot be added.
        case FailureKind::NoAnswerReceived: return kServerUnreachable + std::string("keine Antwort erhalten.");
        case FailureKind::HelperEnded:
            // Opens like the broken transfer above but has a fixed ending; the detail is not used.
            return "Die Übertragung brach ab: Das HTTP-Hilfsprogramm endete ohne Antwort.";
        case FailureKind::HelperAnswerUnreadable:
            return "Die Übertragung brach ab: Das HTTP-Hilfsprogramm antwortete unlesbar.";

        case FailureKind::NotOpened: return "Die Adresse konnte nicht im Standardbrowser geöffnet werden.";

        case FailureKind::ProgramNotAbsolute: return "Das Programm hat keinen absoluten Pfad.";
        case FailureKind::ProgramNotStarted: return "Das Programm konnte nicht gestartet werden: " + detail;
        case FailureKind::OwnPathUnknown: return "Der Pfad des Programms ist nicht bekannt: " + detail;

        case FailureKind::PageStorageNotSaved:
            return "Seitenspeicher konnte nicht gesichert werden: " + detail;

        case FailureKind::SignatureCheckUnavailable:
            return "Update-Signaturen können in dieser Ausgabe des Clients nicht geprüft werden.";
        case FailureKind::CryptoUnavailable: return "Die Kryptobibliothek konnte nicht gestartet werden.";
        case FailureKind::KeyNotMinisign:
            return "Der öffentliche Updateschlüssel ist keine minisign-Schlüsseldatei.";
        case FailureKind::KeyUnreadable: return "Der öffentliche Updateschlüssel ist unlesbar.";
        case FailureKind::SignatureNotMinisign: return "Die Signatur des Updates ist keine minisign-Signatur.";
        case FailureKind::SignatureUnreadable: return "Die Signatur des Updates ist unlesbar.";
        case FailureKind::GlobalSignatureUnreadable: return "Die globale Signatur des Updates ist unlesbar.";
        case FailureKind::SignatureMethodUnknown: return "Die Signatur des Updates nutzt ein unbekanntes Verfahren.";
        case FailureKind::SignedWithOtherKey: return "Das Update ist mit einem anderen Schlüssel signiert.";
        case FailureKind::SignatureInvalid: return "Die Signatur des Updates ist ungültig.";
        case FailureKind::TrustedCommentInvalid: return "Der signierte Kommentar des Updates ist ungültig.";
        case FailureKind::SignatureForOtherVersion:
            // The detail stands inside the sentence and the full stop follows it, so it has to be
            // the bare version without punctuation of its own.
            return "Die Signatur des Updates gilt nicht für Version " + detail + ".";

        case FailureKind::NoUpdateEndpoint: return "Für Updates ist kein Endpunkt eingerichtet.";
        case FailureKind::NoUpdateKey: return "Für Updates ist kein öffentlicher Schlüssel eingerichtet.";
        case FailureKind::NoHttpForCheck: return "Für die Updateprüfung steht kein HTTP-Zugang bereit.";
        case FailureKind::EndpointNotSafe: return "Der Updateendpunkt ist keine sichere Adresse.";
        // Needs the bare status as detail: "503" ends the sentence with "HTTP-Status 503.".
        case FailureKind::UpdateServerStatus: return "Der Updateserver antwortete mit dem HTTP-Status " + detail + ".";
        case FailureKind::AnswerNotJson: return "Die Antwort des Updateservers ist kein JSON-Objekt.";
        case FailureKind::AnswerWithoutVersion: return "Die Antwort des Updateservers nennt keine Version.";
        case FailureKind::AnswerWithInvalidVersion:
            return "Die Antwort des Updateservers nennt keine gültige Version.";
        case FailureKind::AnswerWithoutSafeDownload:
            return "Die Antwort des Updateservers nennt keine sichere Downloadadresse.";
        case FailureKind::AnswerWithoutSignature: return "Die Antwort des Updateservers enthält keine Signatur.";
        case FailureKind::NoHttpForDownload: return "Für den Download steht kein HTTP-Zugang bereit.";
        case FailureKind::DownloadAddressNotSafe: return "Die Downloadadresse des Updates ist nicht sicher.";
        case FailureKind::DownloadStatus:
            return "Der Download des Updates scheiterte mit dem HTTP-Status " + detail + ".";
        case FailureKind::PackageIncomplete: return "Das Update wurde unvollständig geladen.";

        case FailureKind::PackageFolderUnknown: return "Für das Update ist kein Ordner bekannt.";
        case FailureKind::PackageFolderNotMade:
            // The helper adds the colon and the detail, so the sentence handed to it carries no
            // closing punctuation.
            return with_store_error("Der Ordner für das Update konnte nicht angelegt werden", detail);
        case FailureKind::PackageFolderUnreadable:
            return with_store_error("Der Ordner für das Update ist nicht lesbar", detail);
        case FailureKind::PackageFolderNotOwned: return "Der Ordner für das Update gehört nicht diesem Benutzer.";
        case FailureKind::PackageFolderNotProtected:
            return with_store_error("Der Ordner für das Update konnte nicht geschützt werden", detail);
        case FailureKind::PackageFolderNotPlain: return "Der Ordner für das Update ist kein eigener Ordner.";
        case FailureKind::OldPackageNotRemoved:
            return with_store_error("Ein altes Update konnte nicht entfernt werden", detail);
        case FailureKind::PackageNotSaved:
            return with_store_error("Das Update konnte nicht gespeichert werden", detail);

        // For a failure that brings an explanation; the next kind is the same sentence closed with
        // a full stop, so that no colon is left with nothing after it.
        case FailureKind::UpdateFailed: return "Das Update scheiterte: " + detail;
        case FailureKind::UpdateFailedUnexplained: return "Das Update scheiterte.";
        case FailureKind::OfferGone: return "Dieses Update wird nicht mehr angeboten.";
        case FailureKind::PackageNotLoaded: return "Dieses Update wurde noch nicht geladen.";
    }
    // Reached only by a value that no case above names; the raw detail, possibly empty, is then
    // the message.
    return detail;
}

Status in_client_words(const fw::Outcome<void>& outcome) {
    // Success becomes an empty Status; the failure may be read only after this test.
    if (outcome) return {};
    return make_error(failure_text(outcome.error()));
}

}  // namespace harrowdeck::bridge
