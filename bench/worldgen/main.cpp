// worldgen: writes a generated world for scale runs into a directory, as record jar files
// the server loads at start-up.
//
// Exits and item locations name records by ref, and refs resolve only within one data file,
// so the world is cut into regions, one file each, and each region is a world of its own: a
// 3D grid of locations (layers of W x W squares) whose exits lead in all ten directions where
// a neighbour exists (N, NE, E, SE, S, SW, W, NW within a layer, U and D between layers),
// always both ways. No exit leads from one region into another. Every region has start
// locations spread evenly over it, and its items: first the "start items" (pebbles, alias
// PEBBLE, which loadgen's getdrop mix moves) in its start locations, then the rest spread
// evenly over all of its locations.
//
// Refs are global (L0, L1, ... for locations; I0, I1, ... for items), so a ref names one
// record in the whole world even though only the file's own refs are looked up.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Options {
  std::int64_t locations = 1000;
  std::int64_t items = -1;  // -1: as many as locations
  std::string out;
  std::int64_t files = 0;    // 0: one per 10,000 locations
  std::int64_t layers = 0;   // per region; 0: derived from the region's size
  std::int64_t starts = -1;  // -1: one location in ten
  std::int64_t start_items = 1;
  std::string config_port;  // non-empty: also write config.mrj listening on this port
};

constexpr std::int64_t kLocationsPerFile = 10'000;

constexpr const char* kUsage = R"(usage: worldgen --out DIR [options]
  --locations N     locations in the whole world (1000)
  --items M         items in the whole world, start items included (as many as locations)
  --files K         data files, one region each (one per 10,000 locations)
  --layers Z        layers of each region's grid (derived: about a fifth of its cube root)
  --starts S        start locations in the whole world, at least one per region (N / 10)
  --start-items P   pebbles (alias PEBBLE) in each start location, out of the M items (1)
  --config PORT     also write DIR/config.mrj: 127.0.0.1:PORT, data in DIR, stats each minute
DIR is created if needed, with the players/ directory the server keeps accounts in.
)";

[[noreturn]] void Usage(const std::string& problem) {
  std::fprintf(stderr, "worldgen: %s\n%s", problem.c_str(), kUsage);
  std::exit(2);
}

std::int64_t ToCount(const std::string& key, const std::string& text) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < 0) {
    Usage("bad value for " + key + ": " + text);
  }
  return v;
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) Usage("missing value for " + arg);
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (arg == "--locations") {
      o.locations = ToCount(arg, next());
    } else if (arg == "--items") {
      o.items = ToCount(arg, next());
    } else if (arg == "--out") {
      o.out = next();
    } else if (arg == "--files") {
      o.files = ToCount(arg, next());
    } else if (arg == "--layers") {
      o.layers = ToCount(arg, next());
    } else if (arg == "--starts") {
      o.starts = ToCount(arg, next());
    } else if (arg == "--start-items") {
      o.start_items = ToCount(arg, next());
    } else if (arg == "--config") {
      o.config_port = next();
    } else {
      Usage("unknown option: " + arg);
    }
  }
  if (o.out.empty()) Usage("--out is required");
  if (o.locations < 1) Usage("--locations must be at least 1");
  if (o.items < 0) o.items = o.locations;
  if (o.files == 0) o.files = (o.locations + kLocationsPerFile - 1) / kLocationsPerFile;
  o.files = std::min(o.files, o.locations);
  if (o.starts < 0) o.starts = o.locations / 10;
  o.starts = std::clamp(o.starts, o.files, o.locations);
  return o;
}

// The share of `total` that part `i` of `parts` gets: the first total % parts get one more.
std::int64_t Share(std::int64_t total, std::int64_t parts, std::int64_t i) {
  return total / parts + (i < total % parts ? 1 : 0);
}

struct Terrain {
  std::string_view name;
  std::string_view alias;
  std::string_view text;
};

constexpr std::array<Terrain, 8> kTerrains = {{
    {"Meadow", "MEADOW", "You stand in a wide meadow where the grass grows knee-high."},
    {"Forest", "FOREST",
     "Tall beeches close in around you; the light comes green through their leaves."},
    {"Moor", "MOOR", "A windswept moor stretches away, all heather and grey stone."},
    {"Hillside", "HILLSIDE", "The ground slopes steeply here, and loose scree shifts underfoot."},
    {"Marsh", "MARSH", "Reeds rattle in the wind and the ground is soft and wet."},
    {"Heath", "HEATH", "Gorse and bracken cover a dry, open heath."},
    {"Valley", "VALLEY", "You are deep in a quiet valley, sheltered from the wind."},
    {"Ridge", "RIDGE", "You walk along a narrow ridge with a long view on either side."},
}};

constexpr std::array<std::string_view, 16> kAdjectives = {
    "brass", "wooden", "iron", "silver", "copper", "leather", "glass", "clay",
    "stone", "bone",   "tin",  "golden", "linen",  "woollen", "oaken", "jade"};

constexpr std::array<std::string_view, 16> kNouns = {
    "lamp",  "box",  "key",   "cup",   "ring", "bell",   "bowl",    "comb",
    "flute", "coin", "spoon", "knife", "horn", "mirror", "whistle", "button"};

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Buffered writing of one data file.
class Out {
 public:
  explicit Out(const std::string& path) : file_(std::fopen(path.c_str(), "wb")), path_(path) {
    buffer_.reserve(kChunk + 4096);
  }
  ~Out() {
    if (file_ != nullptr) std::fclose(file_);
  }
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;

  bool ok() const { return file_ != nullptr && ok_; }
  std::uint64_t bytes() const { return bytes_; }

  Out& operator<<(std::string_view s) {
    buffer_.append(s);
    if (buffer_.size() >= kChunk) flush();
    return *this;
  }
  Out& operator<<(std::int64_t v) {
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, v);
    return *this << std::string_view(digits, static_cast<std::size_t>(end - digits));
  }
  // A header line, its name right-aligned to `width` as the server writes them.
  Out& Field(std::string_view name, std::size_t width) {
    if (name.size() < width) buffer_.append(width - name.size(), ' ');
    return *this << name << ": ";
  }

  bool Close() {
    flush();
    if (file_ == nullptr) return false;
    bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    return ok_ && closed;
  }
  const std::string& path() const { return path_; }

 private:
  static constexpr std::size_t kChunk = 1 << 20;
  void flush() {
    if (file_ != nullptr && !buffer_.empty()) {
      if (std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) ok_ = false;
    }
    bytes_ += buffer_.size();
    buffer_.clear();
  }

  std::FILE* file_;
  std::string path_;
  std::string buffer_;
  std::uint64_t bytes_ = 0;
  bool ok_ = true;
};

struct Direction {
  std::string_view name;
  int dx, dy, dz;
};

// In the order the server lists exits.
constexpr std::array<Direction, 10> kDirections = {{
    {"N", 0, -1, 0},
    {"NE", 1, -1, 0},
    {"E", 1, 0, 0},
    {"SE", 1, 1, 0},
    {"S", 0, 1, 0},
    {"SW", -1, 1, 0},
    {"W", -1, 0, 0},
    {"NW", -1, -1, 0},
    {"U", 0, 0, 1},
    {"D", 0, 0, -1},
}};

struct Totals {
  std::int64_t locations = 0, starts = 0, exits = 0, items = 0, pebbles = 0;
  std::uint64_t bytes = 0;
};

// Writes region `f`: `n` locations from global number `first_location`, `s` of them starts,
// and `m` items from global number `first_item`.
bool WriteRegion(const Options& o, const std::string& path, std::int64_t f, std::int64_t n,
                 std::int64_t first_location, std::int64_t s, std::int64_t m,
                 std::int64_t first_item, Totals& totals) {
  std::int64_t layers = o.layers;
  if (layers == 0) {
    layers = std::max<std::int64_t>(1, std::llround(std::cbrt(static_cast<double>(n)) / 5));
  }
  layers = std::clamp<std::int64_t>(layers, 1, n);
  std::int64_t per_layer = (n + layers - 1) / layers;
  auto width = static_cast<std::int64_t>(std::ceil(std::sqrt(static_cast<double>(per_layer))));
  while (width * width < per_layer) ++width;
  std::int64_t area = width * width;
  layers = (n + area - 1) / area;

  // Start locations at even spacing: local numbers floor(j * n / s).
  std::vector<std::int64_t> start_at(static_cast<std::size_t>(s));
  std::vector<char> is_start(static_cast<std::size_t>(n), 0);
  for (std::int64_t j = 0; j < s; ++j) {
    start_at[static_cast<std::size_t>(j)] = j * n / s;
    is_start[static_cast<std::size_t>(j * n / s)] = 1;
  }

  Out out(path);
  if (!out.ok()) {
    std::fprintf(stderr, "worldgen: cannot create %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  out << "// Generated by worldgen: region " << f << ", " << n << " locations (" << width << " x "
      << width << " x " << layers << "), " << s << " start locations, " << m << " items.\n"
      << "// Exits lead only to locations of this file.\n%%\n";

  for (std::int64_t l = 0; l < n; ++l) {
    std::int64_t x = l % width, y = (l / width) % width, z = l / area;
    const Terrain& t = kTerrains[static_cast<std::size_t>((x / 3 + y / 3 * 7 + z * 3) % 8)];
    bool start = is_start[static_cast<std::size_t>(l)] != 0;
    bool any_exit = false;
    std::string exits;
    for (const Direction& d : kDirections) {
      std::int64_t nx = x + d.dx, ny = y + d.dy, nz = z + d.dz;
      if (nx < 0 || ny < 0 || nz < 0 || nx >= width || ny >= width || nz >= layers) continue;
      std::int64_t neighbour = nz * area + ny * width + nx;
      if (neighbour >= n) continue;
      if (any_exit) exits += ' ';
      exits += d.name;
      exits += ":L";
      char digits[24];
      auto [end, ec] = std::to_chars(digits, digits + sizeof digits, first_location + neighbour);
      exits.append(digits, end);
      any_exit = true;
      ++totals.exits;
    }
    // Locations need no aliases, but without the field the loader logs its absence once
    // per location.
    constexpr std::size_t w = 7;
    out.Field("Ref", w) << "L" << (first_location + l) << "\n";
    out.Field("Type", w) << (start ? "start" : "basic") << "\n";
    out.Field("Name", w) << t.name << " " << x << "," << y << "," << z << "\n";
    out.Field("Aliases", w) << t.alias << "\n";
    if (any_exit) out.Field("Exits", w) << exits << "\n";
    out << "\n"
        << t.text << " This is square " << x << "," << y << " of level " << z << " in region " << f
        << (start ? ", where newcomers arrive." : ".") << "\n%%\n";
    ++totals.locations;
    if (start) ++totals.starts;
  }

  std::int64_t pebbles = std::min(m, s * o.start_items);
  std::int64_t rest = m - pebbles;
  for (std::int64_t k = 0; k < m; ++k) {
    std::int64_t item = first_item + k;
    std::int64_t where;
    std::string name, aliases, text;
    std::int64_t weight;
    if (k < pebbles) {
      where = start_at[static_cast<std::size_t>(k % s)];
      name = "a smooth pebble";
      aliases = "PEBBLE";
      weight = 2;
      text = "A smooth grey pebble, just right for skimming across water.";
      ++totals.pebbles;
    } else {
      std::int64_t r = k - pebbles;
      where = r * n / rest;
      auto adjective = kAdjectives[static_cast<std::size_t>(item % 16)];
      auto noun = kNouns[static_cast<std::size_t>((item / 16) % 16)];
      bool vowel = std::string_view("aeiou").find(adjective[0]) != std::string_view::npos;
      name = vowel ? "an " : "a ";
      name += adjective;
      name += ' ';
      name += noun;
      aliases = Upper(noun) + " " + Upper(adjective);
      weight = 1 + item % 40;
      text = vowel ? "An " : "A ";
      text += "ordinary ";
      text += adjective;
      text += ' ';
      text += noun;
      text += ", worn with use.";
    }
    constexpr std::size_t w = 8;
    out.Field("Ref", w) << "I" << item << "\n";
    out.Field("Type", w) << "item\n";
    out.Field("Name", w) << name << "\n";
    out.Field("Aliases", w) << aliases << "\n";
    out.Field("Weight", w) << weight << "\n";
    out.Field("Location", w) << "L" << (first_location + where) << "\n";
    out << "\n" << text << "\n%%\n";
    ++totals.items;
  }
  bool closed = out.Close();
  totals.bytes += out.bytes();
  if (!closed) {
    std::fprintf(stderr, "worldgen: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
  }
  return closed;
}

bool MakeDir(const std::string& path) {
  if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) return true;
  std::fprintf(stderr, "worldgen: cannot create %s: %s\n", path.c_str(), std::strerror(errno));
  return false;
}

bool WriteConfig(const Options& o) {
  std::string path = o.out + "/config.mrj";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    std::fprintf(stderr, "worldgen: cannot create %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  std::fprintf(f,
               "// Settings for a generated world: run the server with this directory as its\n"
               "// working directory.\n"
               "%%%%\n"
               "      Listen.Address: 127.0.0.1\n"
               "         Listen.Port: %s\n"
               "            Data.Dir: .\n"
               "          Stats.Rate: 1m\n"
               "    Mem.Profile.Rate: 0\n"
               "      Account.Id.Min: 10\n"
               "Account.Password.Min: 10\n"
               "%%%%\n",
               o.config_port.c_str());
  return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o = Parse(argc, argv);
  auto began = std::chrono::steady_clock::now();
  if (!MakeDir(o.out) || !MakeDir(o.out + "/players")) return 1;
  if (!o.config_port.empty() && !WriteConfig(o)) return 1;

  int digits = static_cast<int>(std::to_string(o.files - 1).size());
  Totals totals;
  std::int64_t first_location = 0, first_item = 0;
  for (std::int64_t f = 0; f < o.files; ++f) {
    std::int64_t n = Share(o.locations, o.files, f);
    std::int64_t s = std::clamp<std::int64_t>(Share(o.starts, o.files, f), 1, n);
    std::int64_t m = Share(o.items, o.files, f);
    char name[64];
    std::snprintf(name, sizeof name, "/region-%0*lld.mrj", digits, static_cast<long long>(f));
    if (!WriteRegion(o, o.out + name, f, n, first_location, s, m, first_item, totals)) return 1;
    first_location += n;
    first_item += m;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  std::printf(
      "worldgen: %lld files in %s: %lld locations (%lld start), %lld exits, %lld items "
      "(%lld pebbles), %.1f MB, %.2f s\n",
      static_cast<long long>(o.files), o.out.c_str(), static_cast<long long>(totals.locations),
      static_cast<long long>(totals.starts), static_cast<long long>(totals.exits),
      static_cast<long long>(totals.items), static_cast<long long>(totals.pebbles),
      static_cast<double>(totals.bytes) / 1e6, seconds);
  return 0;
}
