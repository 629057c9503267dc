// The headers of a picture request, whose body is the finished picture as a PNG file.

/** The capture the picture was made from. */
export const pictureHeaders = (captureId: number): Record<string, string> => ({ 'x-capture-id': String(captureId) });
