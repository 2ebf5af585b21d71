#include "release/records_json.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "base/utf8.h"
#include "release/strict_json.h"

// The records are read straight from RapidJSON's events, without a document tree in between:
// a stack of frames knows which record, list or map each value belongs to. A release document
// of 50,000 files is read in about the time RapidJSON alone takes to build its tree.

namespace vendrel {

namespace {

enum class Kind : unsigned char {
  document,
  platforms,
  artifacts,
  package,
  files,
  item,
  chunks,
  chunk,
  notes,
  envelope,
  status,
};

enum class Type : unsigned char { u32, u64, boolean, string, record, list, map };

struct Field {
  std::string_view key;
  Type type;
  Kind child = Kind::document;  // for record, list and map fields
};

struct RecordLayout {
  std::string_view name;  // as in "expected a Chunk as an object or an array"
  std::span<const Field> fields;
};

constexpr Field document_fields[] = {{"schema", Type::u32},
                                     {"sequence", Type::u64},
                                     {"protocol", Type::u32},
                                     {"platforms", Type::map, Kind::platforms},
                                     {"notes", Type::record, Kind::notes}};
constexpr Field artifacts_fields[] = {{"game", Type::record, Kind::package},
                                      {"launcher", Type::record, Kind::package}};
constexpr Field package_fields[] = {
    {"version", Type::string}, {"entry", Type::string}, {"files", Type::list, Kind::files}};
constexpr Field item_fields[] = {{"path", Type::string},
                                 {"size", Type::u64},
                                 {"hash", Type::string},
                                 {"executable", Type::boolean},
                                 {"chunks", Type::list, Kind::chunks}};
constexpr Field chunk_fields[] = {
    {"hash", Type::string}, {"size", Type::u64}, {"wire", Type::string}, {"bytes", Type::u64}};
constexpr Field notes_fields[] = {
    {"version", Type::string}, {"en", Type::string}, {"de", Type::string}};
constexpr Field envelope_fields[] = {{"signed", Type::string}, {"signature", Type::string}};
constexpr Field status_fields[] = {{"players", Type::u32},
                                   {"groups", Type::u32},
                                   {"maintenance", Type::boolean},
                                   {"protocol", Type::u32}};

// Indexed by Kind; the containers (platforms, files, chunks) have no fields.
constexpr RecordLayout record_layouts[] = {
    {"a Document", document_fields},
    {},
    {"an Artifacts record", artifacts_fields},
    {"a Package", package_fields},
    {},
    {"an Item", item_fields},
    {},
    {"a Chunk", chunk_fields},
    {"a Notes record", notes_fields},
    {"an Envelope", envelope_fields},
    {"a Status", status_fields},
};

const RecordLayout& layout_of(Kind kind) { return record_layouts[static_cast<std::size_t>(kind)]; }

std::string quoted(std::string_view key) {
  std::string out;
  out.reserve(key.size() + 2);
  out += '`';
  out.append(key);
  out += '`';
  return out;
}

Error invalid_type(std::string_view key, std::string_view expected) {
  return Error("invalid type for field " + quoted(key) + ": expected " + std::string(expected));
}

Error invalid_value(std::string_view key, std::string_view why) {
  return Error("invalid value for field " + quoted(key) + ": " + std::string(why));
}

Error not_a_record(Kind kind) {
  return Error("invalid type: expected " + std::string(layout_of(kind).name) +
               " as an object or an array");
}

std::string_view expected_scalar(Type type) {
  switch (type) {
    case Type::u32:
      return "an unsigned 32-bit integer";
    case Type::u64:
      return "an unsigned 64-bit integer";
    case Type::boolean:
      return "a boolean";
    case Type::string:
      return "a string";
    case Type::list:
      return "an array";
    case Type::map:
      return "an object";
    case Type::record:
      return "a record";
  }
  return {};
}

struct Frame {
  Kind kind;
  void* target;             // the record, vector or map being filled
  bool positional = false;  // a record given as an array of its values
  int field = -1;           // field the next value fills; -1: ignored
  std::size_t count = 0;    // values seen in the positional form
  unsigned seen = 0;        // fields given, in the object form
};

// Where the next value goes, resolved from the frame on top.
struct Slot {
  Kind record;  // the record holding the field, or the container's kind
  void* target;
  int field;     // -1: ignored value
  bool element;  // a list element or map value: must be a record of `element_kind`
  Kind element_kind;
};

class RecordHandler {
 public:
  RecordHandler(Kind root, void* target) : root_(root), root_target_(target) {
    frames_.reserve(16);
  }

  std::optional<Error> error;

  // Values ignored under unknown keys nest through this depth counter, not through frames.
  bool Null() { return skipping() || scalar_mismatch("null"); }
  bool Bool(bool value) {
    if (skipping()) return true;
    Slot slot = next_slot();
    if (slot.field < 0) return true;
    if (slot.element) return stop(not_a_record(slot.element_kind));
    const Field& f = layout_of(slot.record).fields[slot.field];
    if (f.type != Type::boolean) return stop(type_error(f));
    set_bool(slot, value);
    return true;
  }
  bool Int(int value) {
    return value < 0 ? negative(value) : unsigned_value(static_cast<std::uint64_t>(value));
  }
  bool Uint(unsigned value) { return unsigned_value(value); }
  bool Int64(std::int64_t value) {
    return value < 0 ? negative(value) : unsigned_value(static_cast<std::uint64_t>(value));
  }
  bool Uint64(std::uint64_t value) { return unsigned_value(value); }
  bool Double(double value) {
    if (skipping()) return true;
    Slot slot = next_slot();
    if (slot.field < 0) return true;
    if (slot.element) return stop(not_a_record(slot.element_kind));
    const Field& f = layout_of(slot.record).fields[slot.field];
    if (f.type != Type::u32 && f.type != Type::u64) return stop(type_error(f));
    if (value < 0) return stop(invalid_value(f.key, "negative number"));
    if (std::floor(value) == value && value >= 18446744073709551616.0) {
      return stop(
          invalid_value(f.key, "number out of range for " + std::string(expected_scalar(f.type))));
    }
    return stop(invalid_type(
        f.key, std::string(expected_scalar(f.type)) + ", found a floating-point number"));
  }
  bool RawNumber(const char*, rapidjson::SizeType, bool) { return true; }
  bool String(const char* text, rapidjson::SizeType length, bool) {
    if (skipping()) return true;
    Slot slot = next_slot();
    if (slot.field < 0) return true;
    if (slot.element) return stop(not_a_record(slot.element_kind));
    const Field& f = layout_of(slot.record).fields[slot.field];
    if (f.type != Type::string) return stop(type_error(f));
    std::string_view value(text, length);
    // The text was checked as a whole; this catches what an escape made of it, such as a lone
    // surrogate "\udc00".
    if (!is_ascii(value) && find_invalid_utf8(value) != utf8_valid) {
      return stop(invalid_value(f.key, "not well-formed UTF-8"));
    }
    set_string(slot, value);
    return true;
  }
  bool StartObject() { return start(false); }
  bool StartArray() { return start(true); }
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    if (skipping()) return true;
    Frame& top = frames_.back();
    std::string_view key(text, length);
    if (top.kind == Kind::platforms) {
      if (!is_ascii(key) && find_invalid_utf8(key) != utf8_valid) {
        return stop(invalid_value("platforms", "not well-formed UTF-8"));
      }
      auto& platforms = *static_cast<std::map<std::string, Artifacts>*>(top.target);
      auto [at, inserted] = platforms.try_emplace(std::string(key));
      // A name given twice is refused rather than letting the last one win, so no two readers
      // of one signed document can disagree on which packages it names.
      if (!inserted) return stop(Error("duplicate field " + quoted(key)));
      platform_target_ = &at->second;
      return true;
    }
    std::span<const Field> fields = layout_of(top.kind).fields;
    top.field = -1;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].key != key) continue;
      if (top.seen & (1u << i)) return stop(Error("duplicate field " + quoted(key)));
      top.seen |= 1u << i;
      top.field = static_cast<int>(i);
      break;
    }
    return true;
  }
  bool EndObject(rapidjson::SizeType) {
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    Frame& top = frames_.back();
    if (top.kind != Kind::platforms) {
      std::span<const Field> fields = layout_of(top.kind).fields;
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!(top.seen & (1u << i))) return stop(Error("missing field " + quoted(fields[i].key)));
      }
    }
    frames_.pop_back();
    return true;
  }
  bool EndArray(rapidjson::SizeType) {
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    Frame& top = frames_.back();
    if (top.positional) {
      const RecordLayout& layout = layout_of(top.kind);
      if (top.count < layout.fields.size())
        return stop(Error("missing field " + quoted(layout.fields[top.count].key)));
      if (top.count > layout.fields.size()) {
        return stop(Error("invalid length " + std::to_string(top.count) + ", expected " +
                          std::string(layout.name) + " with " +
                          std::to_string(layout.fields.size()) + " values"));
      }
    }
    frames_.pop_back();
    return true;
  }

 private:
  bool skipping() const { return skip_depth_ > 0; }

  bool stop(Error e) {
    error = std::move(e);
    return false;
  }

  Error type_error(const Field& f) const {
    if (f.type == Type::record) return not_a_record(f.child);
    return invalid_type(f.key, expected_scalar(f.type));
  }

  bool scalar_mismatch(std::string_view) {
    Slot slot = next_slot();
    if (slot.field < 0) return true;
    if (slot.element) return stop(not_a_record(slot.element_kind));
    return stop(type_error(layout_of(slot.record).fields[slot.field]));
  }

  // Claims the next value's place: advances a positional record, resolves a list element or a
  // map value. The root value is a record of the root kind.
  Slot next_slot() {
    if (frames_.empty()) return {root_, root_target_, 0, true, root_};
    Frame& top = frames_.back();
    switch (top.kind) {
      case Kind::files:
        return {top.kind, top.target, 0, true, Kind::item};
      case Kind::chunks:
        return {top.kind, top.target, 0, true, Kind::chunk};
      case Kind::platforms:
        return {top.kind, platform_target_, 0, true, Kind::artifacts};
      default:
        break;
    }
    if (top.positional) {
      std::size_t position = top.count++;
      int field = position < layout_of(top.kind).fields.size() ? static_cast<int>(position) : -1;
      return {top.kind, top.target, field, false, top.kind};
    }
    return {top.kind, top.target, top.field, false, top.kind};
  }

  bool negative(std::int64_t value) {
    if (skipping()) return true;
    Slot slot = next_slot();
    if (slot.field < 0) return true;
    if (slot.element) return stop(not_a_record(slot.element_kind));
    const Field& f = layout_of(slot.record).fields[slot.field];
    if (f.type != Type::u32 && f.type != Type::u64) return stop(type_error(f));
    return stop(invalid_value(f.key, std::to_string(value) + " is negative"));
  }

  bool unsigned_value(std::uint64_t value) {
    if (skipping()) return true;
    Slot slot = next_slot();
    if (slot.field < 0) return true;
    if (slot.element) return stop(not_a_record(slot.element_kind));
    const Field& f = layout_of(slot.record).fields[slot.field];
    if (f.type == Type::u32) {
      if (value > std::numeric_limits<std::uint32_t>::max()) {
        return stop(invalid_value(
            f.key, std::to_string(value) + " is out of range for an unsigned 32-bit integer"));
      }
    } else if (f.type != Type::u64) {
      return stop(type_error(f));
    }
    set_number(slot, value);
    return true;
  }

  bool start(bool array) {
    if (skipping()) {
      ++skip_depth_;
      return true;
    }
    Slot slot = next_slot();
    if (slot.field < 0) {
      skip_depth_ = 1;
      return true;
    }
    if (slot.element) {
      void* target = element_target(slot);
      frames_.push_back(Frame{slot.element_kind, target, array});
      return true;
    }
    const Field& f = layout_of(slot.record).fields[slot.field];
    void* child = child_target(slot);
    switch (f.type) {
      case Type::record:
        frames_.push_back(Frame{f.child, child, array});
        return true;
      case Type::list:
        if (!array) return stop(type_error(f));
        frames_.push_back(Frame{f.child, child, false});
        return true;
      case Type::map:
        if (array) return stop(type_error(f));
        frames_.push_back(Frame{f.child, child, false});
        return true;
      default:
        return stop(type_error(f));
    }
  }

  void* element_target(const Slot& slot) {
    switch (slot.record) {
      case Kind::files: {
        auto& files = *static_cast<std::vector<Item>*>(slot.target);
        return &files.emplace_back();
      }
      case Kind::chunks: {
        auto& chunks = *static_cast<std::vector<Chunk>*>(slot.target);
        return &chunks.emplace_back();
      }
      default:
        return slot.target;  // the root record, or the platform's Artifacts
    }
  }

  static void* child_target(const Slot& slot) {
    switch (slot.record) {
      case Kind::document: {
        auto* d = static_cast<Document*>(slot.target);
        return slot.field == 3 ? static_cast<void*>(&d->platforms) : static_cast<void*>(&d->notes);
      }
      case Kind::artifacts: {
        auto* a = static_cast<Artifacts*>(slot.target);
        return slot.field == 0 ? &a->game : &a->launcher;
      }
      case Kind::package:
        return &static_cast<Package*>(slot.target)->files;
      case Kind::item:
        return &static_cast<Item*>(slot.target)->chunks;
      default:
        return nullptr;
    }
  }

  static void set_number(const Slot& slot, std::uint64_t value) {
    switch (slot.record) {
      case Kind::document: {
        auto* d = static_cast<Document*>(slot.target);
        if (slot.field == 0) d->schema = static_cast<std::uint32_t>(value);
        if (slot.field == 1) d->sequence = value;
        if (slot.field == 2) d->protocol = static_cast<std::uint32_t>(value);
        return;
      }
      case Kind::item:
        static_cast<Item*>(slot.target)->size = value;
        return;
      case Kind::chunk: {
        auto* c = static_cast<Chunk*>(slot.target);
        (slot.field == 1 ? c->size : c->bytes) = value;
        return;
      }
      case Kind::status: {
        auto* s = static_cast<ServiceStatus*>(slot.target);
        auto v = static_cast<std::uint32_t>(value);
        (slot.field == 0 ? s->players : slot.field == 1 ? s->groups : s->protocol) = v;
        return;
      }
      default:
        return;
    }
  }

  static void set_bool(const Slot& slot, bool value) {
    if (slot.record == Kind::item) static_cast<Item*>(slot.target)->executable = value;
    if (slot.record == Kind::status) static_cast<ServiceStatus*>(slot.target)->maintenance = value;
  }

  static void set_string(const Slot& slot, std::string_view value) {
    switch (slot.record) {
      case Kind::package: {
        auto* p = static_cast<Package*>(slot.target);
        (slot.field == 0 ? p->version : p->entry).assign(value);
        return;
      }
      case Kind::item: {
        auto* i = static_cast<Item*>(slot.target);
        (slot.field == 0 ? i->path : i->hash).assign(value);
        return;
      }
      case Kind::chunk: {
        auto* c = static_cast<Chunk*>(slot.target);
        (slot.field == 0 ? c->hash : c->wire).assign(value);
        return;
      }
      case Kind::notes: {
        auto* n = static_cast<Notes*>(slot.target);
        (slot.field == 0 ? n->version : slot.field == 1 ? n->en : n->de).assign(value);
        return;
      }
      case Kind::envelope: {
        auto* e = static_cast<EnvelopeView*>(slot.target);
        (slot.field == 0 ? e->signed_document : e->signature) = value;
        return;
      }
      default:
        return;
    }
  }

  Kind root_;
  void* root_target_;
  std::vector<Frame> frames_;
  std::size_t skip_depth_ = 0;
  Artifacts* platform_target_ = nullptr;
};

template <class Record>
Result<Record> read_record(std::string& text, Kind kind) {
  json::reserve_scan_room(text);
  Record record{};
  RecordHandler handler(kind, &record);
  VENDREL_TRY(json::read_in_place(text.data(), text.size(), handler));
  return record;
}

}  // namespace

Result<EnvelopeView> read_envelope_in_place(std::string& text) {
  return read_record<EnvelopeView>(text, Kind::envelope);
}

Result<Document> read_document_in_place(std::string& text) {
  return read_record<Document>(text, Kind::document);
}

namespace {

// The copies are made with room for RapidJSON's block reads, so that it needs no second one.
std::string padded_copy(std::string_view json) {
  std::string text;
  text.reserve(json.size() + json::scan_room);
  text.assign(json);
  return text;
}

}  // namespace

Result<Envelope> read_envelope(std::string_view json) {
  std::string text = padded_copy(json);
  VENDREL_TRY_ASSIGN(view, read_envelope_in_place(text));
  return Envelope{std::string(view.signed_document), std::string(view.signature)};
}

Result<Document> read_document(std::string_view json) {
  std::string text = padded_copy(json);
  return read_document_in_place(text);
}

Result<ServiceStatus> read_status(std::string_view json) {
  std::string text = padded_copy(json);
  return read_record<ServiceStatus>(text, Kind::status);
}

}  // namespace vendrel
