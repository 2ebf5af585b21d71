// Test data for ./scripts/bench publish, deterministic from a seed:
//   publish_bench_data game FOLDER BYTES SEED
//     a game folder of about BYTES: half incompressible (packed archives, audio, textures),
//     half text-like (scripts, configuration, localisation, level data), at the file sizes a
//     game ships; the entry "Vendrel" among them.
//   publish_bench_data files FOLDER COUNT BYTES SEED
//     a game folder of COUNT small files, BYTES in all, half of them text-like.
//   publish_bench_data insert FILE PERCENT PLACES INSERTED_OUT SEED
//     inserts PERCENT % of FILE's size, split over PLACES evenly spread places, of the same
//     kind of bytes as the file; the inserted bytes alone go to INSERTED_OUT.
//   publish_bench_data compressed-size FILE LEVEL
//     the length of FILE compressed as one zlib stream by libdeflate at LEVEL.
#include <libdeflate.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string random_bytes(std::size_t size, std::mt19937_64& generator) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; i += 8) {
    const std::uint64_t word = generator();
    for (std::size_t k = 0; k < 8 && i + k < size; ++k)
      bytes[i + k] = static_cast<char>(word >> (8 * k));
  }
  return bytes;
}

// Text with the statistics of game text: a Zipf-distributed vocabulary of made-up words in
// sentences, key = value lines and numbers, so deflate finds what it finds in real assets.
class TextMaker {
 public:
  explicit TextMaker(std::uint64_t seed) : generator_(seed) {
    const char* syllables[] = {"ka", "ren", "tol", "mi",  "vor", "el",  "dra", "sin", "qu",  "the",
                               "an", "gol", "fer", "ish", "ul",  "pra", "ne",  "zo",  "bri", "cat"};
    for (int i = 0; i < 6000; ++i) {
      std::string word;
      const int parts = 1 + static_cast<int>(generator_() % 4);
      for (int p = 0; p < parts; ++p) word += syllables[generator_() % std::size(syllables)];
      words_.push_back(word);
    }
    std::vector<double> weights;
    for (std::size_t i = 0; i < words_.size(); ++i) weights.push_back(1.0 / double(i + 1));
    pick_ = std::discrete_distribution<std::size_t>(weights.begin(), weights.end());
  }

  std::string make(std::size_t size) {
    std::string text;
    text.reserve(size + 256);
    while (text.size() < size) {
      switch (generator_() % 3) {
        case 0: {  // a sentence
          const int length = 4 + static_cast<int>(generator_() % 14);
          for (int w = 0; w < length; ++w) {
            text += words_[pick_(generator_)];
            text += w + 1 == length ? ".\n" : " ";
          }
          break;
        }
        case 1:  // a setting
          text += words_[pick_(generator_)] + "." + words_[pick_(generator_)] + " = " +
                  std::to_string(generator_() % 100000) + "\n";
          break;
        default:  // level data
          text += "{\"id\": " + std::to_string(generator_() % 1000000) + ", \"name\": \"" +
                  words_[pick_(generator_)] + "\", \"x\": " + std::to_string(generator_() % 4096) +
                  ".5, \"y\": " + std::to_string(generator_() % 4096) + "}\n";
      }
    }
    text.resize(size);
    return text;
  }

 private:
  std::mt19937_64 generator_;
  std::vector<std::string> words_;
  std::discrete_distribution<std::size_t> pick_;
};

void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

int make_game(const fs::path& folder, std::uint64_t total, std::uint64_t seed) {
  std::mt19937_64 generator(seed);
  TextMaker text(seed + 1);
  const std::uint64_t half = total / 2;
  write(folder / "Vendrel", "#!/bin/sh\necho Vendrel\n");
  fs::permissions(folder / "Vendrel", fs::perms::owner_all, fs::perm_options::add);

  // Incompressible half: two large archives, then textures and sounds of 1 to 16 MiB.
  std::uint64_t made = 0;
  int index = 0;
  for (std::uint64_t size : {half / 4, half / 6}) {
    write(folder / "paks" / ("content" + std::to_string(index++) + ".pak"),
          random_bytes(size, generator));
    made += size;
  }
  for (index = 0; made < half; ++index) {
    const std::uint64_t size =
        std::min<std::uint64_t>(half - made, (1u << 20) + generator() % (15u << 20));
    const char* kind = index % 3 == 0 ? "sounds" : "textures";
    write(folder / kind / ("asset" + std::to_string(index) + ".bin"),
          random_bytes(size, generator));
    made += size;
  }
  // Text-like half: one large level database, files of 1 to 8 MiB, and many small ones.
  made = 0;
  write(folder / "levels" / "courses.db", text.make(half / 4));
  made += half / 4;
  for (index = 0; made < half; ++index) {
    const bool small = index % 4 != 0;
    const std::uint64_t size =
        std::min<std::uint64_t>(half - made, small ? 512 + generator() % (256u << 10)
                                                   : (1u << 20) + generator() % (7u << 20));
    const char* kind = small ? "scripts" : "data";
    write(folder / kind / ("part" + std::to_string(index / 200)) /
              ("file" + std::to_string(index) + ".txt"),
          text.make(size));
    made += size;
  }
  return 0;
}

// A game of COUNT small files of about the same size, TOTAL bytes in all, every other one
// text-like, a hundred to a folder.
int make_many_files(const fs::path& folder, std::uint64_t count, std::uint64_t total,
                    std::uint64_t seed) {
  std::mt19937_64 generator(seed);
  TextMaker text(seed + 1);
  write(folder / "Vendrel", "#!/bin/sh\necho Vendrel\n");
  fs::permissions(folder / "Vendrel", fs::perms::owner_all, fs::perm_options::add);
  const std::uint64_t each = total / count;
  for (std::uint64_t index = 0; index < count; ++index) {
    const std::uint64_t size = each - generator() % (each / 4 + 1);
    const bool is_text = index % 2 == 1;
    write(folder / (is_text ? "scripts" : "assets") / std::to_string(index / 100) /
              ("file" + std::to_string(index) + (is_text ? ".txt" : ".bin")),
          is_text ? text.make(size) : random_bytes(size, generator));
  }
  return 0;
}

int insert(const fs::path& file, double percent, int places, const fs::path& inserted_out,
           std::uint64_t seed) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), {}};
  in.close();
  // Same kind as the file: text when the first kilobyte is printable.
  const bool is_text =
      std::all_of(bytes.begin(), bytes.begin() + std::min<std::size_t>(1024, bytes.size()),
                  [](char c) { return c == '\n' || (c >= 32 && c < 127); });
  std::mt19937_64 generator(seed);
  TextMaker text(seed + 1);
  const auto each = static_cast<std::size_t>(double(bytes.size()) * percent / 100.0 / places);
  std::string all_inserted;
  for (int place = places; place >= 1; --place) {  // back to front keeps the offsets valid
    const std::size_t offset = bytes.size() * place / (places + 1) + generator() % 4096;
    const std::string piece = is_text ? text.make(each) : random_bytes(each, generator);
    bytes.insert(offset, piece);
    all_inserted.insert(0, piece);
  }
  write(file, bytes);
  write(inserted_out, all_inserted);
  return 0;
}

int compressed_size(const fs::path& file, int level) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
  if (!compressor) return 2;
  std::string out(libdeflate_zlib_compress_bound(compressor, bytes.size()), '\0');
  const std::size_t size =
      libdeflate_zlib_compress(compressor, bytes.data(), bytes.size(), out.data(), out.size());
  libdeflate_free_compressor(compressor);
  std::printf("%zu\n", size);
  return size ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "game" && argc == 5)
    return make_game(argv[2], std::strtoull(argv[3], nullptr, 10),
                     std::strtoull(argv[4], nullptr, 10));
  if (command == "files" && argc == 6)
    return make_many_files(argv[2], std::strtoull(argv[3], nullptr, 10),
                           std::strtoull(argv[4], nullptr, 10),
                           std::strtoull(argv[5], nullptr, 10));
  if (command == "insert" && argc == 7)
    return insert(argv[2], std::strtod(argv[3], nullptr), std::atoi(argv[4]), argv[5],
                  std::strtoull(argv[6], nullptr, 10));
  if (command == "compressed-size" && argc == 4)
    return compressed_size(argv[2], std::atoi(argv[3]));
  std::fprintf(stderr,
               "usage: publish_bench_data game FOLDER BYTES SEED\n"
               "       publish_bench_data files FOLDER COUNT BYTES SEED\n"
               "       publish_bench_data insert FILE PERCENT PLACES INSERTED_OUT SEED\n"
               "       publish_bench_data compressed-size FILE LEVEL\n");
  return 2;
}
