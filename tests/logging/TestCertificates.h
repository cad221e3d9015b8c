// Throw-away certificates for the TLS tests of the e-mail sender, made with
// the openssl command at test time: a test authority, server certificates it
// signs for chosen names, and a self-signed one that nobody trusts.
#pragma once

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace zrv::testing {

class TestCertificates {
 public:
  TestCertificates() {
    char dirTemplate[] = "/tmp/zrv_certs_XXXXXX";
    if (mkdtemp(dirTemplate) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = dirTemplate;
    Run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         dir_ + "/ca.key", "-out", CaFile(), "-days", "2", "-subj", "/CN=ZRV test authority"});
  }
  ~TestCertificates() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;

  std::string CaFile() const { return dir_ + "/ca.crt"; }

  // A server certificate named name (files name.crt, name.key) for the
  // subject alternative names given (e.g. "IP:127.0.0.1"), signed by the
  // test authority, or by itself when trusted is false.
  std::vector<std::string> Server(const std::string& name, const std::string& altNames, bool trusted = true) {
    const std::string crt = dir_ + "/" + name + ".crt";
    const std::string key = dir_ + "/" + name + ".key";
    std::vector<std::string> args = {"req",
                                     "-x509",
                                     "-newkey",
                                     "ec",
                                     "-pkeyopt",
                                     "ec_paramgen_curve:prime256v1",
                                     "-nodes",
                                     "-keyout",
                                     key,
                                     "-out",
                                     crt,
                                     "-days",
                                     "2",
                                     "-subj",
                                     "/CN=zrv test server",
                                     "-addext",
                                     "subjectAltName=" + altNames,
                                     "-addext",
                                     "basicConstraints=critical,CA:FALSE"};
    if (trusted) args.insert(args.end(), {"-CA", CaFile(), "-CAkey", dir_ + "/ca.key"});
    Run(args);
    return {"--tls-cert", crt, "--tls-key", key};
  }

 private:
  static void Run(std::vector<std::string> args) {
    args.insert(args.begin(), "openssl");
    const pid_t pid = fork();
    if (pid == 0) {
      // openssl chats on stderr about the keys it makes.
      freopen("/dev/null", "w", stderr);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      throw std::runtime_error("openssl failed");
  }

  std::string dir_;
};

}  // namespace zrv::testing
