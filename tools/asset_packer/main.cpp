// orvane_asset_packer: turns the front end's output folder into the embedded
// asset table, a generated C++ source defining embedded_asset_table()
// (src/app/window/asset_table.hpp).
//
//   orvane_asset_packer <front-end output folder> <generated .cpp>
//
// For every file: its path key ("/" + path below the folder) and its bytes
// compressed as one Brotli stream at quality 11. For every ".js" file: the
// content-security hash source "'sha256-<base64 of SHA-256>'" of its
// uncompressed bytes. For every ".html" page: the hash sources of its inline
// scripts. Entries are sorted by key so the shell can binary-search them.
// A build-time tool: it reports a problem on stderr and exits 1.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <openssl/evp.h>

namespace fs = std::filesystem;

namespace {

struct PackedFile {
  std::string key;
  std::string bytes;
  std::string compressed;
};

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "orvane_asset_packer: %s\n", message.c_str());
  std::exit(1);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool is_text_key(std::string_view key) {
  for (std::string_view extension : {".html", ".js", ".css", ".svg", ".json"})
    if (ends_with(key, extension)) return true;
  return false;
}

std::string brotli_compress(const std::string& bytes, bool text) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  size_t out_size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW,
                             text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const uint8_t*>(bytes.data()), &out_size,
                             reinterpret_cast<uint8_t*>(out.data())))
    return {};
  out.resize(out_size);
  return out;
}

// The packed value must come back byte for byte; checked here so that a
// broken table never reaches the executable.
bool round_trips(const std::string& compressed, const std::string& original) {
  std::string out(original.size(), '\0');
  size_t out_size = out.size();
  auto result = BrotliDecoderDecompress(compressed.size(), reinterpret_cast<const uint8_t*>(compressed.data()),
                                        &out_size, reinterpret_cast<uint8_t*>(out.data()));
  return result == BROTLI_DECODER_RESULT_SUCCESS && out_size == original.size() && out == original;
}

std::string hash_source(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  if (!EVP_Digest(bytes.data(), bytes.size(), digest, &digest_size, EVP_sha256(), nullptr))
    fail("SHA-256 failed");
  std::string base64(4 * ((digest_size + 2) / 3) + 1, '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest, static_cast<int>(digest_size));
  base64.resize(static_cast<size_t>(written));
  return "'sha256-" + base64 + "'";
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

// The hash sources of the inline scripts of an HTML page: the exact text
// between "<script ...>" (without a src attribute) and "</script". Comments
// are skipped; this reads our own pages, not arbitrary HTML.
std::vector<std::string> inline_script_hashes(const std::string& html) {
  std::vector<std::string> hashes;
  const std::string folded = lower(html);
  size_t pos = 0;
  while (pos < folded.size()) {
    size_t comment = folded.find("<!--", pos);
    size_t script = folded.find("<script", pos);
    if (script == std::string::npos) break;
    if (comment != std::string::npos && comment < script) {
      size_t comment_end = folded.find("-->", comment + 4);
      if (comment_end == std::string::npos) break;
      pos = comment_end + 3;
      continue;
    }
    size_t after_name = script + 7;
    if (after_name >= folded.size()) break;
    char next = folded[after_name];
    if (!(std::isspace(static_cast<unsigned char>(next)) || next == '>' || next == '/')) {
      pos = after_name;
      continue;
    }
    // End of the opening tag, stepping over quoted attribute values.
    size_t tag_end = after_name;
    char quote = 0;
    for (; tag_end < folded.size(); ++tag_end) {
      char ch = folded[tag_end];
      if (quote) {
        if (ch == quote) quote = 0;
      } else if (ch == '"' || ch == '\'') {
        quote = ch;
      } else if (ch == '>') {
        break;
      }
    }
    if (tag_end >= folded.size()) fail("unterminated <script> tag");
    std::string_view attributes(folded.data() + after_name, tag_end - after_name);
    bool has_src = false;
    for (size_t at = attributes.find("src"); at != std::string_view::npos; at = attributes.find("src", at + 3)) {
      bool starts_name = at == 0 || std::isspace(static_cast<unsigned char>(attributes[at - 1]));
      size_t after = at + 3;
      while (after < attributes.size() && std::isspace(static_cast<unsigned char>(attributes[after]))) ++after;
      bool ends_name = after >= attributes.size() || attributes[after] == '=' || attributes[after] == '/';
      if (starts_name && ends_name) has_src = true;
    }
    size_t body_start = tag_end + 1;
    size_t close = folded.find("</script", body_start);
    if (close == std::string::npos) fail("unterminated <script> element");
    if (!has_src) hashes.push_back(hash_source(std::string_view(html).substr(body_start, close - body_start)));
    pos = close + 8;
  }
  return hashes;
}

std::string cpp_string(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    if (ch == '"' || ch == '\\') out += '\\';
    if (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) >= 0x7f) {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03o", static_cast<unsigned char>(ch));
      out += escape;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

// Bytes as concatenated string literals with octal escapes: much cheaper for
// the compiler than a braced list of numbers.
void write_bytes_literal(std::ostream& out, const std::string& bytes) {
  constexpr size_t kPerLine = 40;
  if (bytes.empty()) {
    out << "    \"\"";
    return;
  }
  for (size_t start = 0; start < bytes.size(); start += kPerLine) {
    out << (start == 0 ? "    \"" : "\n    \"");
    for (size_t index = start; index < std::min(bytes.size(), start + kPerLine); ++index) {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03o", static_cast<unsigned char>(bytes[index]));
      out << escape;
    }
    out << '"';
  }
}

std::string generate(const std::vector<PackedFile>& files, const std::vector<std::string>& script_hashes,
                     const std::map<std::string, std::vector<std::string>>& page_hashes) {
  std::ostringstream out;
  out << "// Generated by orvane_asset_packer from the front end's output folder. Do not edit.\n"
         "#include \"app/window/asset_table.hpp\"\n\n"
         "namespace orvane::app::window {\nnamespace {\n\n";
  for (size_t index = 0; index < files.size(); ++index) {
    out << "// " << files[index].key << ": " << files[index].bytes.size() << " bytes, "
        << files[index].compressed.size() << " compressed\n"
        << "constexpr char kAsset" << index << "[] =\n";
    write_bytes_literal(out, files[index].compressed);
    out << ";\n\n";
  }
  out << "constexpr std::string_view kScriptHashes[] = {\n";
  for (const auto& hash : script_hashes) out << "    " << cpp_string(hash) << ",\n";
  if (script_hashes.empty()) out << "    \"\",\n";  // a zero-length array is not allowed
  out << "};\n\n";
  size_t page_index = 0;
  for (const auto& [page, hashes] : page_hashes) {
    out << "constexpr std::string_view kPageHashes" << page_index++ << "[] = {";
    for (const auto& hash : hashes) out << "\n    " << cpp_string(hash) << ",";
    if (hashes.empty()) out << "\"\"";
    out << "};\n";
  }
  out << "\nstd::span<const unsigned char> bytes_of(const char* literal, std::size_t size_with_nul) {\n"
         "  return {reinterpret_cast<const unsigned char*>(literal), size_with_nul - 1};\n"
         "}\n\n"
         "}  // namespace\n\n"
         "AssetTable embedded_asset_table() {\n"
         "  static const EmbeddedAsset assets[] = {\n";
  for (size_t index = 0; index < files.size(); ++index)
    out << "      {" << cpp_string(files[index].key) << ", bytes_of(kAsset" << index << ", sizeof kAsset" << index
        << ")},\n";
  if (files.empty()) out << "      {\"\", {}},\n";
  out << "  };\n"
         "  static const PageHashes pages[] = {\n";
  page_index = 0;
  for (const auto& [page, hashes] : page_hashes) {
    out << "      {" << cpp_string(page) << ", std::span<const std::string_view>(kPageHashes" << page_index << ", "
        << hashes.size() << ")},\n";
    ++page_index;
  }
  if (page_hashes.empty()) out << "      {\"\", {}},\n";
  out << "  };\n"
         "  return {std::span<const EmbeddedAsset>(assets, "
      << files.size() << "), std::span<const std::string_view>(kScriptHashes, " << script_hashes.size()
      << "), std::span<const PageHashes>(pages, " << page_hashes.size()
      << ")};\n"
         "}\n\n"
         "}  // namespace orvane::app::window\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) fail("usage: orvane_asset_packer <front-end output folder> <generated .cpp>");
  const fs::path root = argv[1];
  const fs::path output = argv[2];
  std::error_code error;
  if (!fs::is_directory(root, error)) fail("not a folder: " + root.string());

  std::vector<PackedFile> files;
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (it->is_symlink()) fail("symbolic links are not packed: " + it->path().string());
    if (!it->is_regular_file()) continue;
    std::string key = "/" + it->path().lexically_relative(root).generic_string();
    PackedFile file{key, read_file(it->path()), {}};
    file.compressed = brotli_compress(file.bytes, is_text_key(key));
    if (file.compressed.empty() || !round_trips(file.compressed, file.bytes)) fail("Brotli failed for " + key);
    files.push_back(std::move(file));
  }
  if (error) fail("cannot walk " + root.string() + ": " + error.message());
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.key < b.key; });

  std::vector<std::string> script_hashes;
  std::map<std::string, std::vector<std::string>> page_hashes;
  for (const auto& file : files) {
    if (ends_with(file.key, ".js")) script_hashes.push_back(hash_source(file.bytes));
    if (ends_with(file.key, ".html")) page_hashes[file.key] = inline_script_hashes(file.bytes);
  }

  // Replace the output in one step, so an interrupted build never leaves a
  // half-written source behind.
  fs::create_directories(output.parent_path(), error);
  fs::path temporary = output;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << generate(files, script_hashes, page_hashes);
    if (!out.flush()) fail("cannot write " + temporary.string());
  }
  fs::rename(temporary, output, error);
  if (error) fail("cannot replace " + output.string() + ": " + error.message());
  return 0;
}
