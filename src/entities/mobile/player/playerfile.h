#pragma once

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "utils/errors/error.h"
#include "utils/recordjar/encoder.h"
#include "utils/recordjar/recordjar.h"

namespace morvane::player {

class Player;

// Player files and credentials. Every account is one record jar file in the players
// directory of the data directory, named by the hash of the account ID; the typed ID is
// stored nowhere. All operations are safe to call from any thread: they share nothing
// but the players directory and the process-wide random generator.

// The answer of Load for a missing player file or a wrong password, so that a login
// never tells whether an account exists: "Invalid credentals".
extern const Error BadCredentials;
// The answer of Load for a file whose password matches but that yields no player under
// the ref PLAYER, or from which no record can be read at all: "Invalid player file".
extern const Error BadPlayerFile;

// The player file's own fields, as the server passes them to the encoder and decoder
// (the file also holds the fields of a thing: type, ref, name and the optional ones).
inline constexpr std::string_view kAccountField = "account";    // the hashed account ID
inline constexpr std::string_view kPasswordField = "password";  // the password hash
inline constexpr std::string_view kSaltField = "salt";
inline constexpr std::string_view kGenderField = "gender";
inline constexpr std::string_view kCreatedField = "created";
// The fields whose texts never reach the log, in any listing of a record.
inline constexpr std::array<std::string_view, 3> kSecretFields = {kAccountField, kPasswordField,
                                                                  kSaltField};

struct PasswordHash;

// The record of a new player file, as account creation builds it: exactly the fields
// type and ref (both player), account (`account`, the hashed ID), password and salt
// (from `password`), name, gender and created, in that order.
recordjar::Record NewPlayerRecord(std::string_view account, const PasswordHash& password,
                                  std::string_view name, std::string_view gender,
                                  std::chrono::system_clock::time_point created);

// The MD5 digest of the bytes of `account` exactly as given, in 32 lower-case
// hexadecimal digits. Nothing is trimmed or case-folded.
std::string HashAccount(std::string_view account);

struct PasswordHash {
  std::string hash;  // 88 characters of URL-safe, padded base64 of a SHA-512 digest
  std::string salt;  // 10 characters with codes 33 to 125
};

// A newly drawn salt and the hash of the salt followed by `password`.
PasswordHash HashPassword(std::string_view password);

// Whether `password` with `salt` gives `hash`. Only the first 10 bytes of `salt` count;
// a shorter salt is padded with zero bytes. Compares in constant time.
bool PasswordValid(std::string_view password, std::string_view salt, std::string_view hash);

// The players directory of the data directory, ending in a separator. The server does
// not create it.
std::string PlayersDirectory();
// Whether new player files can be created in the players directory of the data directory
// `dataDir` (ending in a separator): an error that says why not (missing, not a
// directory, not writable), or none.
Error CheckPlayersDirectory(std::string_view dataDir);
// The path of the player file of the hashed account ID, in the players directory.
std::string PlayerFilePath(std::string_view account);

// Removes the temporary files that a crash in the middle of Save left in the players
// directory, logging each; a file that another running process may still be writing (its
// number in the name, younger than ten minutes) stays. Call at start-up, before any Save
// can run.
void RemoveTemporaries();

// Reads the player file of the hashed account ID and checks `password` against it.
// Exactly one of the results is set: a new player (standing nowhere, carrying nothing,
// with a new identifier), or BadCredentials or BadPlayerFile. Nothing of the password
// or the salt reaches the log.
std::pair<std::unique_ptr<Player>, Error> Load(std::string_view account, std::string_view password);

// Reads the player file of the hashed account ID without a password: for a login that
// the previous process image checked and handed over. Results as for Load.
std::pair<std::unique_ptr<Player>, Error> Reload(std::string_view account);

// Creates the player file of the record's account. The file appears whole or not at
// all: the record is written to a temporary file in the players directory, flushed to
// disk and then linked under its final name, which fails when a file of that name exists
// already. Any failure removes the temporary file, leaves an existing player file
// untouched, and is returned.
Error Save(const recordjar::Encoder& e);

// Checks `password` against the player file of the hashed account ID as Load does:
// BadCredentials when it does not match or there is no file, BadPlayerFile when the
// file cannot be read; no error when it matches.
Error CheckPassword(std::string_view account, std::string_view password);
// Gives the account a new password: checks `password` against the player file of the
// hashed account ID as Load does (BadCredentials when it does not match, BadPlayerFile
// when the file cannot be read), then rewrites the file with a fresh salt and the hash of
// `fresh`. The rewrite replaces the file as one step: the whole new record goes to a
// temporary file in the players directory, is flushed to disk and renamed over the old
// file, and the directory is synced; a failure leaves the old file as it was.
Error ChangePassword(std::string_view account, std::string_view password, std::string_view fresh);
// Removes the player file of the hashed account ID once `password` matches it (the errors
// of ChangePassword otherwise), and syncs the directory.
Error Delete(std::string_view account, std::string_view password);

}  // namespace morvane::player
