// The message catalogue as data: every message the client can build, by its
// four-character code, with the group of messages it belongs to. A program
// installs the groups of its edition (setCatalogue); a message whose group
// is not installed is never sent: Network::request and the retrying senders
// refuse it without touching the connection, and log the refusal.
//
// The groups are the tables in catalogue/*.def, plus the hand-written
// classes of TRs.h and TRGenerateSecurityKey.h, each counted with the group
// its operations belong to.
//
// Threads: setCatalogue runs once, at start-up, before other threads; the
// lookups only read.
#pragma once

#include <cstddef>

namespace drelTransfer {

namespace catalogue {

enum Group : unsigned int {
    identity = 1u << 0,   // key exchange, logins, client identity
    admin = 1u << 1,      // protection mode, protect switch, storage size, folders
    worm = 1u << 2,       // preserve period and factory reset
    files = 1u << 3,      // file and directory operations
    transfer = 1u << 4,   // data transfer, close, moves and attributes
    xattr = 1u << 5,      // extended attributes
    locks = 1u << 6,      // sessions, locks and lock policies
    features = 1u << 7,   // co-author and access files, configuration, general request
    tags = 1u << 8,       // history, tags and links
    revisions = 1u << 9,  // revisions
    mountInfo = 1u << 10, // the mount information of a drive
};

// Every group.
constexpr unsigned int allGroups = (1u << 11) - 1;
// What the catalogue holds before a program installs its own: every group
// but the mount information, which only a program that asks for it sends.
constexpr unsigned int defaultGroups = allGroups & ~mountInfo;

struct Entry {
    const char* code;  // four characters, static
    const char* name;  // the class's display text, static
    Group group;
};

// Every message the client knows, in table order. Static storage.
const Entry* entries(size_t* count);

// The group of the message with that code; 0 when no message has it.
unsigned int groupOf(const char* code);

// Installs the groups that the program's messages come from.
void setGroups(unsigned int groups);
unsigned int groups();

// Whether a message with that code may be sent: it is known and its group
// is installed.
bool isPresent(const char* code);

} // namespace catalogue

} // namespace drelTransfer
