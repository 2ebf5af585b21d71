// RapidJSON as the whole project uses it; every file includes RapidJSON through this header
// and no other way, so all of them agree on its configuration:
// - 64-bit sizes, so documents of any size index correctly (the build defines
//   RAPIDJSON_NO_SIZETYPEDEFINE for every user, so a file that includes RapidJSON directly does
//   not compile);
// - no SSE2 scanning: Debian's RapidJSON 1.1.0 takes only bytes below 0x1A for control
//   characters there, so its reader lets 0x1A to 0x1F through unescaped and its writer writes
//   them so, and a file written that way cannot be read back (fixed upstream after 1.1.0);
// - std::string overloads.
#pragma once

#include <cstddef>

#ifdef RAPIDJSON_NO_SIZETYPEDEFINE
namespace rapidjson {
using SizeType = std::size_t;
}
#endif
#undef RAPIDJSON_SSE2
#undef RAPIDJSON_SSE42
#ifndef RAPIDJSON_HAS_STDSTRING
#define RAPIDJSON_HAS_STDSTRING 1
#endif

#include <rapidjson/error/en.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
