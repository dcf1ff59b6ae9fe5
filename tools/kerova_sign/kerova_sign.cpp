// kerova_sign: the publisher's signing tool for program files.
//
//   kerova_sign make-key KEY            new 2048-bit key pair in KEY (kept if KEY exists)
//   kerova_sign public-source KEY OUT   C++ source defining the built-in public key
//   kerova_sign sign KEY PROGRAM        appends (or refreshes) the signature block
//   kerova_sign verify KEY PROGRAM      exit status 0 when PROGRAM verifies with KEY
//
// KEY is the stored private key form (1,796 bytes: modulus, exponent, d, p,
// q, dP, dQ, qInv, little endian). It is a secret: written with mode 0600,
// never printed, and kept out of the repository.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "net/crypto/rsa.h"
#include "net/crypto/signed_exe.h"

namespace {

constexpr uint32_t KEY_BITS = 2048;

std::span<const uint8_t> marker_bytes() {
  return {reinterpret_cast<const uint8_t*>(EXECUTABLE_SIGNATURE_MARKER.data()),
          EXECUTABLE_SIGNATURE_MARKER.size()};
}

int read_whole_file(const char* name, std::vector<uint8_t>& out) {
  int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -errno;
  out.clear();
  uint8_t buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      close(fd);
      return -e;
    }
    if (n == 0) break;
    out.insert(out.end(), buffer, buffer + n);
  }
  close(fd);
  return 0;
}

// Writes through a temporary file and a rename, so a reader never sees a
// half-written file.
int write_whole_file(const std::string& name, std::span<const uint8_t> data, mode_t mode) {
  std::string temp = name + ".signing-tmp";
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return -errno;
  fchmod(fd, mode);
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      close(fd);
      unlink(temp.c_str());
      return -e;
    }
    done += size_t(n);
  }
  if (fsync(fd) != 0 || close(fd) != 0) {
    int e = errno;
    unlink(temp.c_str());
    return -e;
  }
  if (rename(temp.c_str(), name.c_str()) != 0) {
    int e = errno;
    unlink(temp.c_str());
    return -e;
  }
  return 0;
}

int load_key(const char* name, rsa_public_key& pub, rsa_private_key& priv) {
  std::vector<uint8_t> stored;
  int rc = read_whole_file(name, stored);
  if (rc != 0) {
    std::fprintf(stderr, "kerova_sign: cannot read key file %s: %s\n", name, std::strerror(-rc));
    return -1;
  }
  if (load_rsa_private_key(stored, pub, priv) != 0) {
    std::fprintf(stderr, "kerova_sign: %s is not a stored private key (%zu bytes, expected %zu)\n",
                 name, stored.size(), RSA_STORED_PRIVATE_KEY_SIZE);
    return -1;
  }
  std::fill(stored.begin(), stored.end(), 0);
  if (bignum_bit_length(pub.modulus) != KEY_BITS || pub.exponent != EXECUTABLE_KEY_EXPONENT ||
      check_rsa_key_pair(pub, priv) != 0) {
    std::fprintf(stderr, "kerova_sign: %s does not hold a sound 2048-bit key with exponent 65537\n",
                 name);
    return -1;
  }
  return 0;
}

int make_key(const char* name) {
  struct stat st;
  if (stat(name, &st) == 0) {
    std::printf("kerova_sign: keeping the existing key %s\n", name);
    return 0;
  }
  rsa_public_key pub;
  rsa_private_key priv;
  // The built-in check uses the exponent 65537: draw again in the rare case
  // it is not coprime to (p - 1)(q - 1).
  do {
    if (make_rsa_key_pair(KEY_BITS, pub, priv) != 0) {
      std::fprintf(stderr, "kerova_sign: key generation failed\n");
      return 1;
    }
  } while (pub.exponent != EXECUTABLE_KEY_EXPONENT);
  std::vector<uint8_t> stored(RSA_STORED_PRIVATE_KEY_SIZE);
  if (store_rsa_private_key(pub, priv, stored) != 0) {
    std::fprintf(stderr, "kerova_sign: key does not fit the stored form\n");
    return 1;
  }
  int rc = write_whole_file(name, stored, 0600);
  std::fill(stored.begin(), stored.end(), 0);
  if (rc != 0) {
    std::fprintf(stderr, "kerova_sign: cannot write %s: %s\n", name, std::strerror(-rc));
    return 1;
  }
  std::printf("kerova_sign: made the development signing key %s\n", name);
  return 0;
}

int public_source(const char* key_name, const char* out_name) {
  rsa_public_key pub;
  rsa_private_key priv;
  if (load_key(key_name, pub, priv) != 0) return 1;
  std::string hex;
  static const char digits[] = "0123456789ABCDEF";
  for (uint32_t i = pub.modulus.count; i-- > 0;) {
    hex += digits[pub.modulus.digits[i] >> 4];
    hex += digits[pub.modulus.digits[i] & 15];
  }
  std::string text =
      "// Made by kerova_sign from the signing key of this build; not to be edited.\n"
      "#include \"net/crypto/signed_exe.h\"\n\n"
      "static constexpr char key_hex[] =\n    \"" +
      hex +
      "\";\n"
      "static_assert(sizeof key_hex == 513);\n\n"
      "const char* executable_public_key_text() { return key_hex; }\n";
  std::vector<uint8_t> old;
  if (read_whole_file(out_name, old) == 0 && std::string(old.begin(), old.end()) == text) return 0;
  int rc = write_whole_file(out_name, {reinterpret_cast<const uint8_t*>(text.data()), text.size()},
                            0644);
  if (rc != 0) {
    std::fprintf(stderr, "kerova_sign: cannot write %s: %s\n", out_name, std::strerror(-rc));
    return 1;
  }
  return 0;
}

int sign(const char* key_name, const char* program) {
  rsa_public_key pub;
  rsa_private_key priv;
  if (load_key(key_name, pub, priv) != 0) return 1;
  std::vector<uint8_t> file;
  int rc = read_whole_file(program, file);
  if (rc != 0) {
    std::fprintf(stderr, "kerova_sign: cannot read %s: %s\n", program, std::strerror(-rc));
    return 1;
  }
  struct stat st;
  mode_t mode = stat(program, &st) == 0 ? (st.st_mode & 07777) : 0755;

  // A block already at the very end is refreshed (signing twice is
  // harmless); otherwise one is appended.
  const size_t block = EXECUTABLE_SIGNATURE_MARKER.size() + EXECUTABLE_SIGNATURE_SIZE;
  long long pos = find_signature_marker(file, marker_bytes());
  if (pos < 0 || size_t(pos) != file.size() - block) {
    file.insert(file.end(), EXECUTABLE_SIGNATURE_MARKER.begin(), EXECUTABLE_SIGNATURE_MARKER.end());
    file.insert(file.end(), EXECUTABLE_SIGNATURE_SIZE, 0);
  }
  if (sign_executable(file, marker_bytes(), priv) != 0 ||
      !verify_executable_signature(file, marker_bytes(), pub)) {
    std::fprintf(stderr, "kerova_sign: signing %s failed\n", program);
    return 1;
  }
  rc = write_whole_file(program, file, mode);
  if (rc != 0) {
    std::fprintf(stderr, "kerova_sign: cannot write %s: %s\n", program, std::strerror(-rc));
    return 1;
  }
  return 0;
}

int verify(const char* key_name, const char* program) {
  rsa_public_key pub;
  rsa_private_key priv;
  if (load_key(key_name, pub, priv) != 0) return 1;
  std::vector<uint8_t> file;
  if (read_whole_file(program, file) != 0) return 1;
  return verify_executable_signature(file, marker_bytes(), pub) ? 0 : 1;
}

int usage() {
  std::fputs(
      "usage: kerova_sign make-key KEY\n"
      "       kerova_sign public-source KEY OUT.cpp\n"
      "       kerova_sign sign KEY PROGRAM\n"
      "       kerova_sign verify KEY PROGRAM\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  std::string command = argv[1];
  if (command == "make-key" && argc == 3) return make_key(argv[2]);
  if (command == "public-source" && argc == 4) return public_source(argv[2], argv[3]);
  if (command == "sign" && argc == 4) return sign(argv[2], argv[3]);
  if (command == "verify" && argc == 4) return verify(argv[2], argv[3]);
  return usage();
}
