/** The version written in the repository's VERSION file. */
export declare const appVersion: string;
