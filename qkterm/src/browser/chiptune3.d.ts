declare module 'chiptune3' {
  export class ChiptuneJsPlayer {
    constructor(config: { context?: AudioContext; repeatCount?: number });
    gain: GainNode;
    onInitialized(handler: () => void): void;
    onError(handler: (e: { type: string }) => void): void;
    onMetadata(handler: (meta: unknown) => void): void;
    play(data: ArrayBuffer): void;
    stop(): void;
  }
}
