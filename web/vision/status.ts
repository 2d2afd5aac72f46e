// What the host reports about vision on this machine (its tiers, memory and
// the downloaded models), and the purge of those models, for the Vision card.
import { invoke } from '@/core/host';

export interface VisionStatus {
  tiers: Array<{ id: string; available: boolean; detail: string }>;
  total_ram_mb: number;
  cpu_threads: number;
  machine_note: string;
  models_spec_id: string;
  models_downloaded: boolean;
  models_bytes: number;
  models_expected_bytes: number;
}

/** The host's vision status as it answers it. */
export const loadVisionStatus = (): Promise<VisionStatus> => invoke<VisionStatus>('vision_status');

/** Deletes the downloaded vision models; answers the bytes freed. */
export const purgeVisionModels = async (): Promise<number> => Number(await invoke<number>('vision_models_purge'));
