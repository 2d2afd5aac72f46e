// The page's one logger: JSON entries on the console behind a level tag.

export type LogLevel = 'debug' | 'info' | 'warn' | 'error';

export interface LogEntry {
  level: LogLevel;
  timestamp: string;
  message: string;
  context?: Record<string, unknown>;
  error?: unknown;
}

class Logger {
  readonly isDevelopment = false;

  formatTimestamp(): string {
    return new Date().toISOString();
  }

  buildLogEntry(level: LogLevel, message: string, context?: Record<string, unknown>, error?: unknown): LogEntry {
    return { level, timestamp: this.formatTimestamp(), message, context, error };
  }

  output(entry: LogEntry): void {
    if (entry.level === 'debug' && !this.isDevelopment) return;
    // JSON.stringify leaves out undefined context and error.
    const text = JSON.stringify(entry);
    switch (entry.level) {
      case 'debug':
        console.log(`[DEBUG] ${text}`);
        break;
      case 'info':
        console.log(`[INFO] ${text}`);
        break;
      case 'warn':
        console.warn(`[WARN] ${text}`);
        break;
      case 'error':
        console.error(`[ERROR] ${text}`);
        break;
    }
  }

  debug(message: string, context?: Record<string, unknown>): void {
    this.output(this.buildLogEntry('debug', message, context));
  }

  info(message: string, context?: Record<string, unknown>): void {
    this.output(this.buildLogEntry('info', message, context));
  }

  warn(message: string, context?: Record<string, unknown>): void {
    this.output(this.buildLogEntry('warn', message, context));
  }

  error(message: string, error?: unknown, context?: Record<string, unknown>): void {
    this.output(this.buildLogEntry('error', message, context, error));
  }
}

export const logger = new Logger();
