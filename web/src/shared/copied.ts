// Confirmation texts after a copy, and how long a control shows its "copied" state.
export const COPIED_MS = 1500;
export const IMAGE_COPIED_TO_CLIPBOARD = 'Image copied to clipboard';
export const LINK_COPIED_TO_CLIPBOARD = 'Link copied to clipboard';
export const IMAGE_COPIED = 'Image copied';
export const LINK_COPIED = 'Link copied';
export const NEEDS_STORAGE = 'Share links need storage.';
