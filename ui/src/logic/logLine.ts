// Splits a log line of the application's format into its parts for the log view.

export interface LogLineParts {
  time: string;
  level: string;
  target: string;
  message: string;
}

const kLine = /^(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(?:\.\d+)?Z)\s+(TRACE|DEBUG|INFO|WARN|ERROR)\s+(\S+?): (.*)$/s;

// Null for a line that does not start a record (a continuation of the one before).
export function parseLogLine(line: string): LogLineParts | null {
  const m = kLine.exec(line);
  if (!m) return null;
  return { time: m[1].slice(11, 19), level: m[2], target: m[3], message: m[4] };
}
