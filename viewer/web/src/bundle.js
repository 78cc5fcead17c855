// Entry of dist/bundle.js: the libraries that the gallery and the overlay
// page use, published as globals so that classic scripts reach them too.
import $ from './jquery-global.js';
import 'jquery-color';
import mousewheel from 'jquery-mousewheel';
import 'bootstrap';
import * as viz from '@viz-js/viz';
import Fuse from 'fuse.js';
// dragscroll wires every `.dragscroll` element once the document has loaded.
import 'dragscroll';

// Under a module bundler the mousewheel plug-in only exports its factory.
mousewheel($);

window.viz = viz;
window.instance = viz.instance;
window.Fuse = Fuse;
