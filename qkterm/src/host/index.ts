export * from '../core/index.js';
export * from './dirstore.js';
export * from './session.js';
export * from './png.js';
