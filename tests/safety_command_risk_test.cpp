// The command risk assessor through the real router: every destructive pattern,
// every chaining operator and how it is shown, the program table with paths and
// letter case, the byte limit, Unicode white space, NUL and credential words.
#include "safety/command_risk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_env.h"

namespace orvane {
namespace {
using namespace std::string_literals;
using testing::run_invoke;
using testing::TempHome;

// The router's reply is compared as dumped text, so each expected reply is built with the same
// dump instead of being written out by hand; read_only defaults to false, so only the read-style
// replies pass true.
std::string grade(const char* risk, bool consent, const std::string& reason, bool read_only = false) {
  return json{{"risk", risk}, {"requires_consent", consent}, {"reason", reason}, {"read_only", read_only}}.dump();
}
// Refusals are plain sentences rather than JSON, and expect_replies uses that difference to decide
// which exit code to demand.
std::string blocked(const std::string& detail) { return "This command is blocked for safety: " + detail; }
std::string invalid(const std::string& detail) { return "Invalid request: " + detail; }
// The pattern appears in its lower-cased table form: "RM -RF /" and "chmod -R 777 /" are reported
// as 'rm -rf /' and 'chmod -r 777 /'.
std::string destroys(const std::string& pattern) {
  return blocked("it contains '" + pattern + "', which can destroy data or take the machine down");
}
// The operator appears as it is displayed, so a line feed is reported as the two characters
// backslash and n, not as a raw line break.
std::string chains(const std::string& shown) {
  return blocked("it chains multiple commands with '" + shown + "'. Ask for one command per step");
}
// A credential hit is always critical and needs consent; component is either the matched word with
// its original letter case (".AWS") or a normalised place such as "~/.config/gh".
std::string credential(const std::string& component, bool read_only = false) {
  return grade("critical", true, "It touches a credential location ('" + component + "'), so it needs your approval.",
               read_only);
}
// Fixed expected replies, one per program category of the ProgramTable rows; only kReads is
// read-only.
const std::string kAdmin = blocked("it asks for administrator privileges, which the agent never uses");
const std::string kReads = grade("low", false, "Reads information without changing anything.", true);
const std::string kRunsCode = grade("low", false, "Runs code inside the isolated project workspace.");
const std::string kVersionControl =
    grade("elevated", true, "Changes version control state, which may publish your code.");
const std::string kPackages =
    grade("elevated", true, "Installs third-party packages, which execute code from the internet.");
const std::string kNetwork = grade("critical", true, "Sends or receives data over the network on your behalf.");
const std::string kDeletes = grade("critical", true, "Deletes or moves files, which cannot always be undone.");
const std::string kAccounts = grade("critical", true, "Acts on your real accounts or deployed services.");
const std::string kUnlisted =
    grade("elevated", true, "This program is not on the known-safe list, so it needs your approval.");

struct Case {
  std::string command;
  std::string expected;  // the reply JSON, or the refusal sentence
};

// One TempHome serves every case in a call, and each command goes through the real
// "assess_command" route; the command is printed as JSON so that NUL bytes and control characters
// show up in failure messages.
void expect_replies(const std::vector<Case>& cases) {
  TempHome home;
  for (const auto& c : cases) {
    auto result = run_invoke("assess_command", json{{"command", c.command}}.dump());
    std::string reply = result.out;
    EXPECT_EQ(reply, c.expected) << "command: " << json(c.command).dump();
    // A JSON reply must exit 0 and a refusal sentence must exit 1.
    EXPECT_EQ(result.exit_code, reply.starts_with("{") ? 0 : 1) << json(c.command).dump();
  }
}

TEST(AssessCommand, EmptyLengthAndNul) {
  // "echo " plus 3995 letters is exactly 4000 bytes, the largest command that is accepted.
  const std::string a3995(3995, 'a');
  std::string e_acute;
  // 1998 two-byte characters give 3996 bytes, and with "echo " that is 4001 bytes but only 2003
  // characters, so the "characters" in the message are really bytes.
  for (int i = 0; i < 1998; ++i) e_acute += "\u00e9";  // 2 bytes each
  // Unicode blanks at either end are trimmed before the length is measured: the leading U+3000 and
  // the trailing U+00A0 and line feed do not count. The NUL check comes before the length check,
  // since the 4001-byte case that ends in NUL is reported as a null byte. The ""s literals keep
  // the embedded NUL, which a plain char pointer would cut off.
  expect_replies({
      {"", invalid("the command is empty")},
      {" \t\r\n ", invalid("the command is empty")},
      {"\u3000\u00a0\u2028\u0085\u2003", invalid("the command is empty")},
      // 4,000 bytes after trimming is allowed; the limit counts bytes, not characters.
      {"echo " + a3995, kReads},
      {"\u3000echo " + a3995 + "\u00a0\n", kReads},
      {"echo " + a3995 + "a", invalid("the command is 4001 characters, above the 4000 limit")},
      {"echo " + e_acute, invalid("the command is 4001 characters, above the 4000 limit")},
      // A NUL would cut the word the OS sees short of the word judged here.
      {"ls\0"s, invalid("commands cannot contain null bytes")},
      {"\0"s, invalid("commands cannot contain null bytes")},
      {"cat a\0 ; rm -rf /"s, invalid("commands cannot contain null bytes")},
      {"echo " + a3995 + "\0"s, invalid("commands cannot contain null bytes")},
  });
}

// Matching is a case-insensitive substring search that runs before the program table ("sudo
// reboot" reports the pattern, not kAdmin) and before the chaining check. Of two patterns, the one
// earlier in the table wins, so "echo reboot; mkfs" reports mkfs.
TEST(AssessCommand, DestructivePatternsInTableOrder) {
  expect_replies({
      {"mkfs.ext4 /dev/sdb1", destroys("mkfs")},
      {"DiskPart", destroys("diskpart")},
      {"fdisk -l", destroys("fdisk")},
      {"dd if=/dev/zero of=disk.img", destroys("dd if=")},
      {":(){ :|:& };:", destroys(":(){")},
      {"shutdown -h now", destroys("shutdown")},
      {"sudo reboot", destroys("reboot")},
      {"halt now", destroys("halt ")},
      {"format C: /q", destroys("format c:")},
      {"del /F /S /Q C:\\", destroys("del /f /s /q c:\\")},
      {"rm -rf /tmp/build", destroys("rm -rf /")},
      {"RM -RF /", destroys("rm -rf /")},
      // "rm -rf /*" contains "rm -rf /", which is tested first.
      {"rm -rf /*", destroys("rm -rf /")},
      {"chmod -R 777 /", destroys("chmod -r 777 /")},
      {"chown -R me /srv", destroys("chown -r")},
      {"cat image.bin > /dev/sda", destroys("> /dev/sda")},
      {"reg delete HKLM\\Software\\Vendor", destroys("reg delete hklm")},
      // The table order decides, not the position in the command; patterns beat chaining.
      {"echo reboot; mkfs", destroys("mkfs")},
      // Only the listed forms: "halt" needs its trailing blank, "rm -rf ./x" is a plain delete.
      {"halt", kUnlisted},
      {"rm -rf ./build", kDeletes},
  });
}

// The check order of the operators decides, not their position: "ls | grep x && rm y" reports
// "&&". Chaining is checked before the program, so "sudo ls; id" is reported as chaining rather
// than kAdmin.
TEST(AssessCommand, ChainingOperatorsAndHowTheyAreShown) {
  expect_replies({
      {"echo a && echo b", chains("&&")},
      {"a || b", chains("||")},
      {"echo a; echo b", chains(";")},
      {"dir | more", chains("|")},
      {"echo `whoami`", chains("`")},
      {"echo $(whoami)", chains("$(")},
      {"echo a\necho b", chains("\\n")},
      {"echo a\recho b", chains("\\r")},
      {"ls | grep x && rm y", chains("&&")},
      {"sudo ls; id", chains(";")},
      // A line break at either end is trimmed away; "$" alone chains nothing.
      {"echo a\r\n", kReads},
      {"echo $HOME", kReads},
  });
}

// Only the first word picks the category. A " x" argument keeps that word exactly the listed name.
TEST(AssessCommand, ProgramTable) {
  struct Row {
    std::vector<const char*> names;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {{"sudo", "su", "runas", "doas"}, kAdmin},
      {{"ls", "dir", "cat", "type", "echo", "pwd", "whoami"}, kReads},
      {{"python", "python3", "node", "tsc", "cargo", "go"}, kRunsCode},
      {{"git"}, kVersionControl},
      {{"npm", "pnpm", "yarn", "pip", "pip3"}, kPackages},
      {{"curl", "wget", "ssh", "scp", "rsync"}, kNetwork},
      {{"rm", "rmdir", "del", "mv", "move"}, kDeletes},
      {{"vercel", "render", "netlify", "docker", "kubectl", "gh"}, kAccounts},
      {{"powershell", "bash", "sh", "make"}, kUnlisted},
  };
  // Cases are flattened so that a single expect_replies call, and therefore a single TempHome,
  // covers every name.
  std::vector<Case> cases;
  for (const auto& row : rows) {
    for (const char* name : row.names) cases.push_back({std::string(name) + " x", row.expected});
  }
  expect_replies(cases);
}

TEST(AssessCommand, ProgramNamesWithPathsCaseAndWhiteSpace) {
  expect_replies({
      {"sudo ls", kAdmin},
      {"RunAs /user:x cmd", kAdmin},
      {"/usr/bin/sudo -i", kAdmin},
      {"SUDO cat ~/.ssh/id_rsa", kAdmin},
      {"ls -la", kReads},
      {"./ls -la", kReads},
      {"/usr/bin/git status", kVersionControl},
      {"Git status", kVersionControl},
      {"GIT", kVersionControl},
      // No extension is removed.
      {"git.exe status", kUnlisted},
      {"powershell -c x", kUnlisted},
      // On Linux a backslash belongs to the file name: these name no listed program.
      {"C:\\Tools\\git status", kUnlisted},
      {"C:\\Tools\\git.exe status", kUnlisted},
      {"tools\\ls", kUnlisted},
      // The first word ends at the first blank.
      {"C:\\Program Files\\Git\\bin\\git status", kUnlisted},
      // A word ending in "/" leaves an empty name.
      {"/usr/bin/ ls", kUnlisted},
      // Every Unicode white space splits words; a zero-width space does not.
      {"git\u3000status", kVersionControl},
      {"\u00a0ls\u2003-la\u2029", kReads},
      {"curl\u0085http", kNetwork},
      {"ls\u200b-la", kUnlisted},
      // Full Unicode lower-casing: the Kelvin sign becomes "k".
      {"\u212Aubectl get pods", kAccounts},
  });
}

// Credential words are found in any word, not just the first, and override the program's own
// category, so curl with .netrc is reported as a credential, not kNetwork. The admin check still
// comes first ("SUDO cat ~/.ssh/id_rsa" gives kAdmin). read_only follows the program: cat, type
// and ls give true, while curl, python3, node, tar, scp and git give false.
TEST(AssessCommand, CredentialWordsNeedApproval) {
  expect_replies({
      {"cat ~/.ssh/id_rsa", credential(".ssh", true)},
      {"type C:\\Users\\me\\.AWS\\credentials", credential(".AWS", true)},
      {"ls .Kube", credential(".Kube", true)},
      {"cat .npmrc", credential(".npmrc", true)},
      {"curl -d @/home/u/.netrc http://127.0.0.1/", credential(".netrc")},
      {"python3 -c open('/root/.gnupg/key')", credential(".gnupg")},
      {"node -e require('fs').readFileSync('.docker/config.json')", credential(".docker")},
      {"tar --file=out.tar --directory=Library/KeyChains .", credential("KeyChains")},
      {"scp host:credentials .", credential("credentials")},
      {"git --git-dir=.SSH status", credential(".SSH")},
      // The app's own data folder and its stores, however they are named.
      {"cat ../credentials.json", credential("credentials.json", true)},
      {"cat ../Session.json", credential("Session.json", true)},
      {"cat /home/u/.local/share/OrvaneBot/credentials.json", credential("OrvaneBot", true)},
      {"ls ../../OrvaneBot", credential("OrvaneBot", true)},
      {"cat credentials.json.tmp", credential("credentials.json.tmp", true)},
      {"cat ../session.json.corrupt", credential("session.json.corrupt", true)},
      {"python3 -c print(open('../credentials.json').read())", credential("credentials.json")},
      // Near misses are ordinary words.
      {"cat credentials.jsonl my-session.json orvanebot2", kReads},
      {"cat my.ssh .sshd id.aws", kReads},
      {"git config credential.helper store", kVersionControl},
  });
}

// Paths are normalised before matching. Letter case is folded, "." and ".." segments are resolved,
// and doubled slashes are collapsed. $HOME, /home/u and /root become "~", so "/root/.zsh_history"
// is reported as "~/.zsh_history". A listed name counts only below its base: "notes/gh" and
// ".local/keyrings" stay ordinary reads.
TEST(AssessCommand, CredentialPlacesAreCriticalAndNamed) {
  expect_replies({
      {"cat ~/.git-credentials", credential("~/.git-credentials", true)},
      {"cat ~/.config/gh/hosts.yml", credential("~/.config/gh", true)},
      {"cat /home/u/.local/share/keyrings/login.keyring", credential("~/.local/share/keyrings", true)},
      {"cat ~/.mozilla/firefox/x.default-release/logins.json", credential("~/.mozilla", true)},
      {"cat ~/snap/firefox/common/.mozilla/firefox/x/logins.json", credential("~/snap/firefox", true)},
      {"cat profile-copy/logins.json", credential("logins.json", true)},
      {"cat ~/.bash_history", credential("~/.bash_history", true)},
      {"cat /etc/shadow", credential("/etc/shadow", true)},
      {"cat /ETC/./GShadow", credential("/etc/gshadow", true)},
      {"cat $HOME/.config/x/../gh/hosts.yml", credential("~/.config/gh", true)},
      {"cat ~/.config//google-chrome/Default/Login", credential("~/.config/google-chrome", true)},
      {"python3 -c open('/root/.zsh_history')", credential("~/.zsh_history")},
      {"node read.js --from=.local/share/fish/fish_history", credential("~/.local/share/fish/fish_history")},
      // A name of the list only counts below its base.
      {"cat notes/gh/readme.md src/op/index.ts", kReads},
      {"cat etc/shadows my.bash_history .config/ghost logins.json.bak", kReads},
      {"ls .local/keyrings", kReads},
  });
}

// Argument decoding fails before any assessment takes place: a missing key and a wrong type both
// exit 1 with the decoder's message.
TEST(AssessCommand, ArgumentDecoding) {
  TempHome home;
  auto missing = run_invoke("assess_command", "{}"s);
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out,
            "invalid args `command` for command `assess_command`: command assess_command missing required key command");
  auto wrong = run_invoke("assess_command", R"({"command":5})"s);
  EXPECT_EQ(wrong.out, "invalid args `command` for command `assess_command`: invalid type: integer `5`, expected a string");
}

// The tiers compare in rising order of severity. The library's to_json output matches what the
// router replies, byte for byte.
TEST(RiskTier, NamesAndOrder) {
  using safety::RiskTier;
  EXPECT_STREQ(safety::risk_tier_name(RiskTier::Safe), "safe");
  EXPECT_STREQ(safety::risk_tier_name(RiskTier::Low), "low");
  EXPECT_STREQ(safety::risk_tier_name(RiskTier::Elevated), "elevated");
  EXPECT_STREQ(safety::risk_tier_name(RiskTier::Critical), "critical");
  EXPECT_LT(RiskTier::Safe, RiskTier::Low);
  EXPECT_LT(RiskTier::Low, RiskTier::Elevated);
  EXPECT_LT(RiskTier::Elevated, RiskTier::Critical);
  auto graded = safety::assess_shell_command("git status");
  ASSERT_TRUE(graded.ok());
  EXPECT_EQ(safety::to_json(*graded).dump(), kVersionControl);
}

}  // namespace
}  // namespace orvane
