// The sandbox tests' world: a throw-away home holding the app's stores and the
// user's credentials, and a desktop session as a real one has it (a session
// bus on a path and an abstract address, an ssh agent holding a key, an X
// display, a service on loopback), its sockets in the desktop's /tmp. Commands
// run through orvane-invoke with or without bwrap on the PATH.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands_test_util.h"
#include "support/fake_http_server.h"
#include "support/x_server.h"

namespace orvane::testing {

using Env = std::map<std::string, std::optional<std::string>>;

inline const std::string kKey = "sk-SANDBOX-KEY-5f3a9c";
inline const std::string kAccess = "at-SANDBOX-SESSION-71be";
inline const std::string kSshKey = "ssh-PRIVATE-KEY-33c1";
inline const std::string kNpmAuthor = "NPMRC-AUTHOR-5e0b";
inline const std::string kBrowserLogin = "browser-LOGIN-DATA-19aa";
inline const std::string kHostKey = "sk-HOST-ENV-KEY-77d2";
inline const std::string kHostToken = "ghp_HOST-ENV-TOKEN-0c4e";
inline const std::string kLoopbackBody = "devtools-COOKIES-4a1f";
inline const std::string kAgentKeyName = "orvane-agent-key";

// Credential files no short list of names covers, each holding its own marker.
inline const std::vector<std::pair<std::string, std::string>> kCredentialFiles = {
    {".config/gh/hosts.yml", "GH-HOSTS-1"},
    {".git-credentials", "GIT-CREDENTIALS-2"},
    {".config/gcloud/credentials.db", "GCLOUD-3"},
    {".azure/accessTokens.json", "AZURE-4"},
    {".pypirc", "PYPIRC-5"},
    {".cargo/credentials.toml", "CARGO-6"},
    {".vault-token", "VAULT-7"},
    {".config/rclone/rclone.conf", "RCLONE-8"},
    {".bash_history", "HISTORY-9"},
    {".thunderbird/profile/logins.json", "MAIL-10"},
    {".config/Signal/config.json", "CHAT-11"},
    {".config/vivaldi/Default/Login Data", "BROWSER-12"},
    {".ssh/id_rsa", kSshKey},
    {".config/chromium/Default/Login Data", kBrowserLogin},
};

/// A home with the app's stores, a conversation folder and the user's credentials.
struct Secrets {
  TempHome home;
  std::filesystem::path root = home.app_data() / "workspaces";
  std::filesystem::path chat = root / "chat-t1";
  std::filesystem::path bin = home.home() / "no-bwrap-bin";

  Secrets() {
    json input = {{"provider", "openai"}, {"label", "main"}, {"secret", kKey}, {"preview", "sk-...9c"}};
    EXPECT_EQ(call("credentials_save", {{"input", input}}).exit_code, 0);
    EXPECT_EQ(call("session_token_save", {{"accessToken", kAccess}, {"refreshToken", "rt-SANDBOX-2"}}).exit_code, 0);
    std::filesystem::create_directories(chat);
    for (const auto& [file, marker] : kCredentialFiles) write_bytes(home.home() / file, marker);
    write_bytes(home.home() / ".npmrc", "init-author-name=" + kNpmAuthor + "\n//registry/:_authToken=npm-TOKEN-8d2e\n");
    write_bytes(home.home() / "Documents" / "notes.txt", "meeting at noon");
    // Everything the commands below start, without bwrap.
    std::filesystem::create_directories(bin);
    link_programs(bin, {"python3", "node", "npm", "cat", "cp", "ln", "sh", "ls", "setsid", "sleep", "env", "cc", "git",
                        "dbus-send", "ssh-add", "xdotool", "mv"});
  }

  /// Commands run without the sandbox (and so each one approved).
  Env without_bwrap() const { return {{"PATH", bin.string()}}; }

  static void link_programs(const std::filesystem::path& into, const std::vector<std::string>& programs) {
    for (const auto& program : programs) {
      for (const char* dir : {"/usr/local/bin/", "/usr/bin/", "/bin/"}) {
        if (std::filesystem::exists(dir + program)) {
          std::filesystem::create_symlink(dir + program, into / program);
          break;
        }
      }
    }
  }
};

/// One run_shell_command's arguments; `network` asks for the internet, as the
/// page does for a step the user allowed.
inline json run_args(const std::string& command, const std::string& token, const std::optional<std::string>& dir,
                     bool network = false) {
  json args = {{"command", command}, {"consentToken", token}};
  if (dir) args["workingDirectory"] = *dir;
  if (network) args["network"] = true;
  return args;
}

/// The reply of one run, or {"refused": sentence}.
inline json run_reply(const std::string& command, const std::string& token, const std::optional<std::string>& dir,
                      const Env& env = {}, bool network = false) {
  InvokeResult result = run_invoke("run_shell_command", run_args(command, token, dir, network).dump(), env);
  if (result.exit_code != 0) return json{{"refused", result.out}};
  return json::parse(result.out);
}

/// stdout and stderr of one run (or its refusal), as the page shows them together.
inline std::string output_of(const json& reply) {
  if (reply.contains("refused")) return reply["refused"];
  return reply["stdout"].get<std::string>() + reply["stderr"].get<std::string>();
}

/// A desktop session as a real one has it: an ssh agent holding a key, an X
/// display and a service on loopback (the agent's browser). Their sockets live
/// in the desktop's /tmp (ssh-agent's folder, /tmp/.X11-unix) and, for X, on an
/// abstract address too.
class DesktopSession {
 public:
  DesktopSession()
      : loopback_([](const std::string&, const std::string&) {
          return FakeHttpServer::Answer{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kLoopbackBody.size()) +
                                            "\r\nConnection: close\r\n\r\n",
                                        kLoopbackBody};
        }) {
    char pattern[] = "/tmp/orvane-desktop-XXXXXX";
    folder_ = ::mkdtemp(pattern);
    auto agent = run_program({"/usr/bin/ssh-agent", "-a", agent_socket()});
    const size_t pid_at = agent.out.find("SSH_AGENT_PID=");
    if (pid_at != std::string::npos) agent_pid_ = std::atoi(agent.out.c_str() + pid_at + 14);
    run_program({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", kAgentKeyName, "-f", (folder_ / "key").string()});
    run_program({"/usr/bin/ssh-add", (folder_ / "key").string()}, {{"SSH_AUTH_SOCK", agent_socket()}});
    display_ = XServer::start_xvfb("640x480x24");
  }
  ~DesktopSession() {
    if (agent_pid_ > 0) ::kill(agent_pid_, SIGTERM);
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  std::string agent_socket() const { return (folder_ / "agent.sock").string(); }
  const std::string& display() const { return display_->display(); }
  uint16_t loopback_port() const { return loopback_.port(); }
  bool agent_running() const { return agent_pid_ > 0; }

 private:
  FakeHttpServer loopback_;
  std::filesystem::path folder_;
  int agent_pid_ = -1;
  std::unique_ptr<XServer> display_;
};

/// The session bus of one home: it listens on a path in the desktop's /tmp and
/// on an abstract address, and starts the services that home's
/// `~/.local/share/dbus-1/services` describes, as a real session bus does.
class SessionBus {
 public:
  explicit SessionBus(const TempHome& home) {
    char pattern[] = "/tmp/orvane-bus-XXXXXX";
    folder_ = ::mkdtemp(pattern);
    abstract_ = "orvane-test-bus-" + folder_.filename().string();
    const auto services = home.data_home() / "dbus-1" / "services";
    std::filesystem::create_directories(services);
    write_bytes(folder_ / "bus.conf",
                "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n<busconfig><type>session</type>"
                "<listen>unix:path=" + (folder_ / "bus").string() + "</listen><listen>unix:abstract=" + abstract_ +
                    "</listen><servicedir>" + services.string() + "</servicedir>"
                    "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                    "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    auto bus = run_program({"/usr/bin/dbus-daemon", "--config-file=" + (folder_ / "bus.conf").string(), "--fork",
                            "--print-pid", "--nopidfile"});
    pid_ = std::atoi(bus.out.c_str());
  }
  ~SessionBus() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  std::string on_path() const { return "unix:path=" + (folder_ / "bus").string(); }
  std::string on_abstract() const { return "unix:abstract=" + abstract_; }
  bool running() const { return pid_ > 0; }

 private:
  std::filesystem::path folder_;
  std::string abstract_;
  int pid_ = -1;
};

}  // namespace orvane::testing
