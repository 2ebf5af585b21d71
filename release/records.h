// The release records as the update service sends them. Read strictly by the readers in
// records_json.h; the launcher never writes them (it stores received envelope bytes as they
// came).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "release/inline_text.h"

namespace vendrel {

struct Envelope {
  std::string signed_document;  // key "signed": the document's JSON bytes, Base64
  std::string signature;        // Ed25519 over the decoded bytes, Base64
};

struct Chunk {
  DigestText hash;          // SHA-256 of the decoded bytes, 64 lower-case hex
  std::uint64_t size = 0;   // decoded length
  DigestText wire;          // SHA-256 of the compressed form; names the chunk on the service
  std::uint64_t bytes = 0;  // compressed length
};

struct Item {
  PathText path;  // relative, '/'-separated
  std::uint64_t size = 0;
  DigestText hash;  // SHA-256 of the whole file
  bool executable = false;
  std::vector<Chunk> chunks;  // in file order
};

struct Package {
  std::string version;  // semantic version
  std::string entry;    // relative path of the executable
  std::vector<Item> files;
};

struct Artifacts {
  Package game;
  Package launcher;
};

struct Notes {
  std::string version;
  std::string en;
  std::string de;
};

struct Document {
  std::uint32_t schema = 0;
  std::uint64_t sequence = 0;
  std::uint32_t protocol = 0;
  std::map<std::string, Artifacts> platforms;
  Notes notes;
};

struct ServiceStatus {
  std::uint32_t players = 0;
  std::uint32_t groups = 0;
  bool maintenance = false;
  std::uint32_t protocol = 0;
};

// An envelope that passed verification: its raw bytes (what latest.json and release.json
// hold), and what the launcher uses of its document for this build's platform.
struct VerifiedRelease {
  std::string raw;
  Notes notes;
  Artifacts artifacts;
  std::uint64_t sequence = 0;
  std::uint32_t protocol = 0;
};

}  // namespace vendrel
