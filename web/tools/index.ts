// The project workspace and its tools, logic only: the Files pane is imported
// from its own file by the page shell.
export {
  CONVERSATION_ID_REQUIRED,
  DEFAULT_TREE_DEPTH,
  MARKER_FILE,
  PREVIEW_LIMIT,
  ProjectWorkspace,
  SKIPPED_FOLDERS,
  getWorkspace,
  workspacePrefix,
  type CommandOutput,
  type FilePreview,
  type WorkspaceEntry,
} from './workspace';
export {
  desktopRunExecutor,
  desktopWriteFileExecutor,
  sandboxListFilesExecutor,
  sandboxReadFileExecutor,
  sandboxRunExecutor,
  sandboxWriteFileExecutor,
} from './executors';
export { DESKTOP_ONLY_MESSAGE, LIST_FAILED_MESSAGE, fileKind, filterEntries, loadWorkspaceFolder } from './fileList';
export { formatBytes } from './formatBytes';
