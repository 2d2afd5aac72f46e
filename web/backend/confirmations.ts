// The backend's questions on the shared socket: an action to approve and a
// choice among options, each with its time limit, and the answers sent back.
import type { SocketMessage } from './socket';

export interface ConfirmationRequest {
  action_id: string;
  action: string;
  description: string;
  risk_level: string;
  timeout_seconds: number;
}

export interface ChoiceOption {
  id: string;
  label: string;
}

export interface ChoiceRequest {
  prompt_id: string;
  kind: string;
  title: string;
  message: string;
  options: ChoiceOption[];
  default_option_id: string;
  timeout_seconds: number;
}

type Data = Record<string, unknown>;
const record = (value: unknown): Data => (typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Data) : {});
const nonEmpty = (value: unknown): string | undefined => (typeof value === 'string' && value !== '' ? value : undefined);
const positive = (value: unknown): number | undefined => (typeof value === 'number' && value > 0 ? value : undefined);

/** A "confirmation_required" message as a request; none without an action id. */
export function confirmationFrom(message: SocketMessage): ConfirmationRequest | null {
  const data = record(message.data);
  const id = nonEmpty(message.action_id) ?? nonEmpty(data.confirmation_token);
  if (!id) return null;
  return {
    action_id: id,
    action: nonEmpty(data.action) ?? '',
    description: nonEmpty(message.message) ?? nonEmpty(data.description) ?? 'This action requires your approval',
    risk_level: nonEmpty(data.risk_level) ?? 'high',
    timeout_seconds: positive(message.timeout_seconds) ?? 30,
  };
}

/** A "user_prompt_required" message as a request; none without a prompt id. */
export function choiceFrom(message: SocketMessage): ChoiceRequest | null {
  const data = record(message.data);
  const id = nonEmpty(message.prompt_id) ?? nonEmpty(data.prompt_token);
  if (!id) return null;
  const options = Array.isArray(data.options)
    ? data.options.map((raw) => {
        const option = record(raw);
        return { id: String(option.id ?? ''), label: String(option.label ?? option.id ?? '') };
      })
    : [];
  return {
    prompt_id: id,
    kind: nonEmpty(data.kind) ?? '',
    title: nonEmpty(data.title) ?? 'Orvane Bot needs your input',
    message: nonEmpty(message.message) ?? nonEmpty(data.title) ?? 'Please choose an option',
    options,
    default_option_id: nonEmpty(data.default_option_id) ?? '',
    timeout_seconds: positive(message.timeout_seconds) ?? positive(data.timeout_seconds) ?? 5,
  };
}

export const confirmationAnswer = (actionId: string, approved: boolean) => ({
  type: 'confirmation_response',
  action_id: actionId,
  approved,
});

export const choiceAnswer = (promptId: string, optionId: string) => ({
  type: 'prompt_response',
  prompt_id: promptId,
  option_id: optionId,
});

/** The choice dialog's footer for the seconds left. */
export function choiceFooter(choice: ChoiceRequest, left: number): string {
  const fileSelect = choice.kind === 'file_select';
  if (fileSelect || !choice.default_option_id) {
    return `Closes in ${left}s${fileSelect ? ' if you do not choose a file' : ''}`;
  }
  const option = choice.options.find((o) => o.id === choice.default_option_id);
  const name = option?.label || option?.id || choice.default_option_id || 'default';
  return `Auto-selects ${name} in ${left}s`;
}
