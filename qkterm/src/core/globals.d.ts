// The only platform globals the core uses, which Node and every browser provide. The core builds
// without the DOM library (src/core/tsconfig.json), so nothing else of a browser can creep in;
// the hosts' builds take these from Node's or the DOM's own declarations instead.
declare class TextDecoder {
  constructor(label?: string, options?: { fatal?: boolean });
  decode(input?: Uint8Array): string;
}
declare function atob(data: string): string;
