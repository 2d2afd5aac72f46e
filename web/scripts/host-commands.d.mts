/** One row of the host's command table as the page needs it. */
export interface CommandRow {
  name: string;
  args: string[];
}
export declare function parseCommandTable(text: string): CommandRow[];
export declare function parseErrorCodes(text: string): string[];
export declare function renderHostCommands(rows: readonly CommandRow[], codes: readonly string[]): string;
