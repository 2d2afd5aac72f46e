// What the prompts say about the machine the agent acts on. The host is built
// for Linux, so these texts name Linux and its ways of getting a program
// installed; this is the one place to change for a build on another system.

/** The operating system's name as the prompts write it. */
export const MACHINE_OS_NAME = 'Linux';

// The host refuses administrator programs (sudo, su, doas) outright, so the
// agent cannot install system packages itself: the user does it.
const ADMIN_NOTE = 'administrator commands such as sudo are always refused';

/** The manual's advice when the GitHub CLI is missing or signed out. */
export const GITHUB_CLI_SETUP =
  'When gh is not signed in, propose "gh auth login" as an explicit, user-approved step; when gh is missing, ' +
  `ask the user through ask_user to install the GitHub CLI with their package manager (${ADMIN_NOTE}). ` +
  "Then continue from the user's session.";

/** The manual's advice when Node.js is missing. */
export const NODE_SETUP =
  'When Node.js is missing, ask the user through ask_user to install Node.js LTS with their package manager ' +
  `(${ADMIN_NOTE}); never install runtimes silently.`;
