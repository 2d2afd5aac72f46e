// The one error class of the vision paths. Callers branch on the code; the
// message is a sentence the user can read.

export type VisionErrorCode =
  | 'disabled'
  | 'invalid_image'
  | 'unsupported_format'
  | 'image_too_large'
  | 'no_provider'
  | 'cloud_not_allowed'
  | 'unavailable'
  | 'provider_error'
  | 'timeout'
  | 'cancelled'
  | 'permission_denied';

export class VisionError extends Error {
  readonly code: VisionErrorCode;

  constructor(code: VisionErrorCode, message: string) {
    super(message);
    this.name = 'VisionError';
    this.code = code;
  }
}

export function isVisionError(error: unknown): error is VisionError {
  return error instanceof VisionError;
}

/** An error object's message, else undefined (the host rejects with bare sentences). */
export function errorMessage(error: unknown): string | undefined {
  return error instanceof Error ? error.message : undefined;
}
