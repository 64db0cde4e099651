/*
 * Turns manifest text into checked fields, orders two version strings, and verifies a minisign
 * signature over bytes held in memory. The three entry points share no state and do not call each
 * other; the caller reads the manifest first, then passes its version and signature on. Each
 * reports bad input through its return value: an error text, or nullopt for a version that does
 * not read.
 */
#include "infra/updater/update_check.h"

#include <sodium.h>

#include <charconv>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

#include "util/json/text_reader.h"
#include "util/text_lines.h"

namespace tarn_agent::infra::updater {
namespace {

// Key and signature files: a CR ending any line goes; a final LF starts no line.
constexpr zor_core::text::LineSplit kKeyFileLines{zor_core::text::CarriageReturn::kDroppedAtLineEnd,
                                                  false};

// The key id fills bytes 2 to 9 of the decoded key and of the decoded signature, after a two-byte
// algorithm tag.
constexpr std::size_t kKeyIdSize = 8;

// Decoded bytes never outnumber the base64 characters, so a buffer of the text's size is enough,
// and it is cut to the real length afterwards. CR and LF inside the text are skipped. With a null
// end pointer libsodium fails on trailing characters it cannot decode instead of stopping there.
std::optional<std::string> from_base64(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), "\r\n", &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

struct Version {
  // Major, minor and patch, most significant first.
  std::uint64_t core[3] = {0, 0, 0};
  // The dot-separated pre-release identifiers; empty means a plain release.
  std::vector<std::string> pre;
};

std::optional<Version> read_version(std::string_view text) {
  if (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  // Build metadata goes first, so a hyphen inside it is not taken for a pre-release:
  // "v1.4.0-rc.2+b-7" gives core 1, 4, 0 and pre "rc", "2".
  if (const auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  Version version;
  std::string_view pre;
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    text = text.substr(0, dash);
    if (pre.empty()) return std::nullopt;
  }
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    const std::string_view part = text.substr(0, dot);
    // "0" is a valid part, "01" is not.
    if (part.empty() || (part.size() > 1 && part[0] == '0')) return std::nullopt;
    auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), version.core[i]);
    // The end check refuses "3x", where from_chars stops early without an error; a number too
    // large for 64 bits sets error.
    if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  }
  while (!pre.empty()) {
    const std::size_t dot = pre.find('.');
    version.pre.emplace_back(pre.substr(0, dot));
    if (version.pre.back().empty()) return std::nullopt;
    pre = dot == std::string_view::npos ? std::string_view() : pre.substr(dot + 1);
  }
  return version;
}

bool numeric(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// Semantic-version precedence: -1, 0, 1.
int compare(const Version& a, const Version& b) {
  for (int i = 0; i < 3; ++i) {
    if (a.core[i] != b.core[i]) return a.core[i] < b.core[i] ? -1 : 1;
  }
  // With equal cores a release outranks its pre-releases: 1.0.0 is above 1.0.0-rc.1.
  if (a.pre.empty() || b.pre.empty())
    return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const std::string &x = a.pre[i], &y = b.pre[i];
    if (x == y) continue;
    if (numeric(x) && numeric(y)) {
      // For digits without leading zeros, length and then text give the numeric order without
      // converting, so no size can overflow: "9" is below "10".
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      return x < y ? -1 : 1;
    }
    // A numeric identifier ranks below one with other characters.
    if (numeric(x) != numeric(y)) return numeric(x) ? -1 : 1;
    return x < y ? -1 : 1;
  }
  // Every shared identifier is equal, so the longer list wins: "rc" is below "rc.1".
  if (a.pre.size() == b.pre.size()) return 0;
  return a.pre.size() < b.pre.size() ? -1 : 1;
}

// A missing key and a value of another type both give nullopt, so callers cannot tell them apart.
std::optional<std::string> optional_text(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

zor_core::Result<UpdateManifest, std::string> read_update_manifest(std::string_view json_text) {
  auto value = zor_core::json::parse_value(json_text);
  if (!value) return std::string("the update manifest is not JSON");
  if (!value->is_object()) return std::string("the update manifest is not an object");
  UpdateManifest manifest;
  auto version = optional_text(*value, "version");
  if (!version) return std::string("the update manifest has no version");
  manifest.version = *version;
  // Notes and date are optional: a wrong type here leaves them empty and does not refuse the
  // manifest.
  manifest.notes = optional_text(*value, "notes");
  manifest.date = optional_text(*value, "pub_date");
  const auto platforms = value->find("platforms");
  if (platforms == value->end() || !platforms->is_object()) {
    return std::string("the update manifest has no platforms");
  }
  const auto platform = platforms->find(std::string(kPlatformKey));
  if (platform == platforms->end() || !platform->is_object()) {
    return "the update manifest has no " + std::string(kPlatformKey) + " entry";
  }
  auto url = optional_text(*platform, "url");
  auto signature = optional_text(*platform, "signature");
  if (!url || !signature) return std::string("the update entry lacks its url or signature");
  manifest.url = *url;
  manifest.signature = *signature;
  return manifest;
}

std::optional<bool> is_newer_version(std::string_view candidate, std::string_view current) {
  auto a = read_version(candidate);
  auto b = read_version(current);
  if (!a || !b) return std::nullopt;
  // Equal versions give false, and build metadata does not count, so 1.2.0+b is not newer than
  // 1.2.0.
  return compare(*a, *b) > 0;
}

zor_core::Result<void, std::string> verify_minisign(std::string_view public_key_b64,
                                                    std::string_view signature_b64,
                                                    std::string_view data) {
  // sodium_init returns 1 when the library is already set up, so only a negative result is a
  // failure.
  if (sodium_init() < 0) return std::string("the signature library did not start");
  auto key_file = from_base64(public_key_b64);
  if (!key_file) return std::string("the public key is not base64");
  const auto key_lines = zor_core::text::split_lines(*key_file, kKeyFileLines);
  if (key_lines.size() < 2) return std::string("the public key is not a minisign key");
  auto key = from_base64(key_lines[1]);
  if (!key || key->size() != 2 + kKeyIdSize + crypto_sign_PUBLICKEYBYTES ||
      !key->starts_with("Ed")) {
    return std::string("the public key is not a minisign key");
  }
  auto sig_file = from_base64(signature_b64);
  if (!sig_file) return std::string("the signature is not base64");
  const auto sig_lines = zor_core::text::split_lines(*sig_file, kKeyFileLines);
  constexpr std::string_view kTrusted = "trusted comment: ";
  // The four lines are a free comment, the file signature, the trusted comment and the signature
  // that covers that comment.
  if (sig_lines.size() < 4 || !sig_lines[2].starts_with(kTrusted)) {
    return std::string("the signature is not a minisign signature");
  }
  auto sig = from_base64(sig_lines[1]);
  auto global = from_base64(sig_lines[3]);
  if (!sig || sig->size() != 2 + kKeyIdSize + crypto_sign_BYTES || !global ||
      global->size() != crypto_sign_BYTES) {
    return std::string("the signature is not a minisign signature");
  }
  if (!sig->starts_with("ED")) return std::string("the signature is not of the prehashed form");
  // Comparing ids only gives a clearer error for a wrong key; the proof is the signature check
  // below.
  if (sig->compare(2, kKeyIdSize, *key, 2, kKeyIdSize) != 0) {
    return std::string("the signature was made with another key");
  }
  const auto* pk = reinterpret_cast<const unsigned char*>(key->data() + 2 + kKeyIdSize);
  // The largest generichash output is 64 bytes, the BLAKE2b-512 size the prehashed form signs. A
  // shorter hash would match no signature.
  unsigned char hash[crypto_generichash_BYTES_MAX];
  crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()),
                     data.size(), nullptr, 0);
  const auto* signature = reinterpret_cast<const unsigned char*>(sig->data() + 2 + kKeyIdSize);
  if (crypto_sign_verify_detached(signature, hash, sizeof hash, pk) != 0) {
    return std::string("the signature does not match the file");
  }
  // The second signature covers the 64 raw bytes of the first one followed by the comment text
  // without its prefix, which ties the comment to this file's signature.
  std::string signed_comment(sig->substr(2 + kKeyIdSize));
  signed_comment += sig_lines[2].substr(kTrusted.size());
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                  signed_comment.size(), pk) != 0) {
    return std::string("the trusted comment does not match its signature");
  }
  return {};
}

}  // namespace tarn_agent::infra::updater
