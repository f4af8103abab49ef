// The terminal's sound: the door's music modules played by libopenmpt (in an
// AudioWorklet, from this page's own files) and the short sounds of its
// screens. Browsers let a page make sound only after the person has pressed a
// key or clicked, so nothing starts before that: the music asked for until
// then starts with the first key or click. The switch is kept between visits.

import { ChiptuneJsPlayer } from 'chiptune3';

const SWITCH_KEY = 'qkterm.sound';

export class Sound {
  enabled: boolean;
  private context: AudioContext | null = null;
  private player: ChiptuneJsPlayer | null = null;
  private ready: Promise<void> | null = null;
  private wanted: { name: string; data: Uint8Array } | null = null;
  private playing = '';
  /** what the page shows beside the switch */
  status = '';
  onChange: () => void = () => {};

  constructor() {
    this.enabled = localStorage.getItem(SWITCH_KEY) !== 'off';
  }

  /** The person pressed a key or clicked: sound may start now. */
  unlock(): void {
    if (!this.enabled || this.context) return;
    this.context = new AudioContext();
    this.start();
  }

  toggle(): void {
    this.enabled = !this.enabled;
    localStorage.setItem(SWITCH_KEY, this.enabled ? 'on' : 'off');
    if (this.enabled) {
      if (this.context) void this.context.resume();
      else this.unlock();
      this.start();
    } else {
      this.player?.stop();
      this.playing = '';
      if (this.context) void this.context.suspend();
    }
    this.onChange();
  }

  /** The door asked for a music module; data is the store's copy, or null when it has none. */
  music(name: string, data: Uint8Array | null): void {
    this.wanted = data ? { name, data } : null;
    if (!data) {
      this.player?.stop();
      this.playing = '';
      this.setStatus(name ? `no music ${name}` : '');
      return;
    }
    this.start();
  }

  /** A short sound of the screens: a click for the menu texts, a chime for a dialog box. */
  effect(name: string): void {
    const ctx = this.context;
    if (!this.enabled || !ctx || ctx.state !== 'running') return;
    const osc = ctx.createOscillator();
    const gain = ctx.createGain();
    const dialog = name.startsWith('1');
    osc.frequency.value = dialog ? 660 : 1200;
    gain.gain.setValueAtTime(0.08, ctx.currentTime);
    gain.gain.exponentialRampToValueAtTime(0.001, ctx.currentTime + (dialog ? 0.25 : 0.04));
    osc.connect(gain).connect(ctx.destination);
    osc.start();
    osc.stop(ctx.currentTime + (dialog ? 0.25 : 0.04));
  }

  private start(): void {
    const ctx = this.context;
    const wanted = this.wanted;
    if (!this.enabled || !ctx || !wanted || this.playing === wanted.name.toUpperCase()) return;
    if (!this.ready) {
      const player = new ChiptuneJsPlayer({ context: ctx, repeatCount: -1 });
      this.player = player;
      this.ready = new Promise((resolve) =>
        player.onInitialized(() => {
          player.gain.connect(ctx.destination);
          resolve();
        }),
      );
      player.onError((e: { type: string }) => this.setStatus(`music could not be played (${e.type})`));
      player.onMetadata(() => this.setStatus(`music: ${this.playing}`));
    }
    this.playing = wanted.name.toUpperCase();
    void this.ready.then(() => {
      if (this.enabled && this.playing === wanted.name.toUpperCase()) this.player!.play(wanted.data.slice().buffer);
    });
  }

  private setStatus(text: string): void {
    this.status = text;
    this.onChange();
  }
}
