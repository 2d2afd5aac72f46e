// The vision paths call the host through one function, so each provider can be
// handed a fake in tests.
import { invoke, type HostCommand } from '@/core/host';
import type { Invoke } from './types';

export const hostInvoke: Invoke = (cmd, args) => invoke(cmd as HostCommand, args);
