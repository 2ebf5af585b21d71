// RapidJSON as the whole project uses it; every file includes RapidJSON through this header
// and no other way, so all of them agree on its configuration:
// - 64-bit sizes, so documents of any size index correctly (the build defines
//   RAPIDJSON_NO_SIZETYPEDEFINE for every user, so a file that includes RapidJSON directly does
//   not compile);
// - SSE2 scanning of strings and white space, present on every x86-64 processor;
// - std::string overloads.
#pragma once

#include <cstddef>

#ifdef RAPIDJSON_NO_SIZETYPEDEFINE
namespace rapidjson {
using SizeType = std::size_t;
}
#endif
#if defined(__SSE2__) && !defined(RAPIDJSON_SSE2)
#define RAPIDJSON_SSE2
#endif
#ifndef RAPIDJSON_HAS_STDSTRING
#define RAPIDJSON_HAS_STDSTRING 1
#endif

#include <rapidjson/error/en.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
