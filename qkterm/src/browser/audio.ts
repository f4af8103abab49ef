// The terminal's sound: the door's music modules played by libopenmpt (in an
// AudioWorklet, from this page's own files) and the short sounds of its
// screens. Browsers let a page make sound only after the person has pressed a
// key or clicked, so nothing starts before that: the music asked for until
// then starts with the first key or click. The switch, the volume and the music's and the
// effects' own switches are kept between visits.

import { ChiptuneJsPlayer } from 'chiptune3';

const SWITCH_KEY = 'qkterm.sound';
const VOLUME_KEY = 'qkterm.volume';
const MUSIC_KEY = 'qkterm.music';
const EFFECTS_KEY = 'qkterm.effects';

export class Sound {
  enabled: boolean;
  /** 0 to 100 */
  volume: number;
  musicOn: boolean;
  effectsOn: boolean;
  private context: AudioContext | null = null;
  private master: GainNode | null = null;
  private player: ChiptuneJsPlayer | null = null;
  private ready: Promise<void> | null = null;
  private wanted: { name: string; data: Uint8Array } | null = null;
  private playing = '';
  /** what the page shows beside the switch */
  status = '';
  onChange: () => void = () => {};

  constructor() {
    this.enabled = localStorage.getItem(SWITCH_KEY) !== 'off';
    const volume = Number(localStorage.getItem(VOLUME_KEY) ?? '80');
    this.volume = Number.isFinite(volume) ? Math.min(100, Math.max(0, volume)) : 80;
    this.musicOn = localStorage.getItem(MUSIC_KEY) !== 'off';
    this.effectsOn = localStorage.getItem(EFFECTS_KEY) !== 'off';
  }

  /** Everything the page plays goes through one gain: the volume. */
  private output(ctx: AudioContext): GainNode {
    if (!this.master) {
      this.master = ctx.createGain();
      this.master.gain.value = this.volume / 100;
      this.master.connect(ctx.destination);
    }
    return this.master;
  }

  setVolume(volume: number): void {
    this.volume = Math.min(100, Math.max(0, Math.round(volume)));
    localStorage.setItem(VOLUME_KEY, String(this.volume));
    if (this.master) this.master.gain.value = this.volume / 100;
  }

  setMusic(on: boolean): void {
    this.musicOn = on;
    localStorage.setItem(MUSIC_KEY, on ? 'on' : 'off');
    if (on) this.start();
    else {
      this.player?.stop();
      this.playing = '';
      this.setStatus('');
    }
    this.onChange();
  }

  setEffects(on: boolean): void {
    this.effectsOn = on;
    localStorage.setItem(EFFECTS_KEY, on ? 'on' : 'off');
    this.onChange();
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
    if (!this.enabled || !this.effectsOn || !ctx || ctx.state !== 'running') return;
    const osc = ctx.createOscillator();
    const gain = ctx.createGain();
    const dialog = name.startsWith('1');
    osc.frequency.value = dialog ? 660 : 1200;
    gain.gain.setValueAtTime(0.08, ctx.currentTime);
    gain.gain.exponentialRampToValueAtTime(0.001, ctx.currentTime + (dialog ? 0.25 : 0.04));
    osc.connect(gain).connect(this.output(ctx));
    osc.start();
    osc.stop(ctx.currentTime + (dialog ? 0.25 : 0.04));
  }

  private start(): void {
    const ctx = this.context;
    const wanted = this.wanted;
    if (!this.enabled || !this.musicOn || !ctx || !wanted || this.playing === wanted.name.toUpperCase()) return;
    if (!this.ready) {
      const player = new ChiptuneJsPlayer({ context: ctx, repeatCount: -1 });
      this.player = player;
      this.ready = new Promise((resolve) =>
        player.onInitialized(() => {
          player.gain.connect(this.output(ctx));
          resolve();
        }),
      );
      player.onError((e: { type: string }) => this.setStatus(`music could not be played (${e.type})`));
      player.onMetadata(() => this.setStatus(`music: ${this.playing}`));
    }
    this.playing = wanted.name.toUpperCase();
    void this.ready.then(() => {
      if (this.enabled && this.musicOn && this.playing === wanted.name.toUpperCase()) this.player!.play(wanted.data.slice().buffer);
    });
  }

  private setStatus(text: string): void {
    this.status = text;
    this.onChange();
  }
}
