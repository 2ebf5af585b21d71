// RapidJSON as the whole project uses it; every file includes RapidJSON through this header
// and no other way, so all of them agree on its configuration:
// - 64-bit sizes, so documents of any size index correctly (the build defines
//   RAPIDJSON_NO_SIZETYPEDEFINE for every user, so a file that includes RapidJSON directly does
//   not compile);
// - SSE2 scanning of strings and white space (every x86-64 processor has it) in the reader
//   only. Debian's RapidJSON 1.1.0 takes only bytes below 0x1A for control characters there
//   (fixed upstream after 1.1.0), so before reading, the strict reader turns the first byte
//   from 0x1A to 0x1F of a text into one the scan does stop at. Its writer would write those
//   bytes unescaped, and a file written so could not be read back: the writer is included
//   without SSE2 and escapes every control character;
// - std::string overloads.
#pragma once

#include <cstddef>

#ifdef RAPIDJSON_NO_SIZETYPEDEFINE
namespace rapidjson {
using SizeType = std::size_t;
}
#endif
#ifndef RAPIDJSON_HAS_STDSTRING
#define RAPIDJSON_HAS_STDSTRING 1
#endif

#undef RAPIDJSON_SSE2
#undef RAPIDJSON_SSE42
#if defined(__SSE2__) || defined(_M_X64)
#define RAPIDJSON_SSE2
#endif
#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>
#undef RAPIDJSON_SSE2

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
