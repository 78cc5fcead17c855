// jQuery has to be a global before the plug-ins below run: Bootstrap's
// scripts attach themselves to the global `jQuery`, not to an import.
import $ from 'jquery';

window.$ = $;
window.jQuery = $;

export default $;
