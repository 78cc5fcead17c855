// The gallery's WebSocket to the server: the dumps it announces and the
// page's one request, "Dump Pipelines". A closed connection is opened again
// after a pause; the gallery is rebuilt from the listing of the new one.
import { pipelinesDiv } from './gallery-page.js';
import { clearGallery, removeDotDiv, showDot } from './gallery-entries.js';

const RECONNECT_DELAY_MS = 10000;

let ws = null;

export function connectWs() {
  console.assert(ws === null, 'Websocket already exists');
  const scheme = window.location.protocol === 'https:' ? 'wss:' : 'ws:';
  const wsUrl = `${scheme}//${window.location.hostname}:${window.location.port}/ws/`;
  const socket = new WebSocket(wsUrl);
  ws = socket;
  console.info(`Websocklet ${socket} created with ${wsUrl}`);

  socket.onopen = () => {
    const pipelines = pipelinesDiv();
    console.log(`WebSocket connected, removing all children from ${pipelines}`);
    pendingMessages.length = 0;
    clearGallery(pipelines);
  };
  socket.onmessage = (event) => queueMessage(event.data);
  socket.onclose = (event) => {
    console.log('WebSocket disconnected', event.reason);
    socket.close();
    if (ws === socket) ws = null;
    setTimeout(connectWs, RECONNECT_DELAY_MS);
  };
}

export function dumpPipelines() {
  // A socket that is still connecting would throw on send.
  if (ws && ws.readyState === WebSocket.OPEN) {
    ws.send(JSON.stringify({ type: 'Snapshot' }));
  }
}

// Messages are handled in batches: a listing comes as thousands of messages,
// and handling each in a task of its own would have the browser lay the
// gallery out again for nearly every one, each time over all its entries.
// A batch starts a moment after its first message and stops after a slice of
// work, so that frames still come while a long listing is filed.
const BATCH_DELAY_MS = 50;
const BATCH_SLICE_MS = 40;
const pendingMessages = [];
let batchScheduled = false;

function queueMessage(text) {
  pendingMessages.push(text);
  if (!batchScheduled) {
    batchScheduled = true;
    setTimeout(handleBatch, BATCH_DELAY_MS);
  }
}

function handleBatch() {
  const start = performance.now();
  let handled = 0;
  while (handled < pendingMessages.length && performance.now() - start < BATCH_SLICE_MS) {
    const text = pendingMessages[handled];
    handled += 1;
    try {
      handleMessage(text);
    } catch (e) {
      // Thrown on by itself, so that the messages behind it are handled.
      setTimeout(() => { throw e; });
    }
  }
  pendingMessages.splice(0, handled);
  if (pendingMessages.length > 0) {
    setTimeout(handleBatch, 0);
  } else {
    batchScheduled = false;
  }
}

function handleMessage(text) {
  try {
    const obj = JSON.parse(text);
    switch (obj.type) {
      case 'NewDot':
        showDot(obj);
        break;
      case 'DotRemoved':
        removeDotDiv(obj);
        break;
      default:
        console.warn(`Unknown message type: ${obj.type}`);
    }
  } catch (e) {
    console.error(`Error: ${e}`);
    throw e;
  }
}
