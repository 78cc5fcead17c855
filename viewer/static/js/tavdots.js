// The gallery page's entry points: index.html imports these five and wires
// them to the page's events. The work is done by the gallery-*.js modules:
//   gallery-connection  the WebSocket and its messages
//   gallery-entries     folder sections and entries
//   gallery-previews    laying previews out as they come into view
//   gallery-search      order and search
//   gallery-overlay     the overlay of one entry
//   gallery-address     the `pipeline` parameter of the address
//   gallery-page        the document as those modules read it
import '/dist/bundle.js';

export { connectWs, dumpPipelines } from './gallery-connection.js';
export { connectSearch } from './gallery-search.js';
export { removePipelineOverlay, updateFromUrl } from './gallery-overlay.js';
