/*
 * PipelineNavigationManager: graph texts of the form pipeline-dot=<name>
 * name another dump; they become links that open that dump in the gallery.
 */
class PipelineNavigationManager {
  static PREFIX = 'pipeline-dot=';
  static LINK_COLOR = '#007acc';
  static LINK_HOVER_COLOR = '#0056b3';

  // SVG text is painted with `fill`; `color` alone leaves it black. Both are
  // set, so that the colour also reads back as the link colour.
  static linkColour(colour) {
    return { color: colour, fill: colour };
  }

  constructor(tooltipManager) {
    this.tooltipManager = tooltipManager || null;
  }

  // Only texts inside clusters (element labels); references elsewhere become
  // links when the shortening pass meets them.
  // Plain DOM walks: graphs hold thousands of texts and few references.
  setupPipelineDotNavigation($svg) {
    $svg.each((i, svg) => {
      for (const cluster of svg.querySelectorAll('.cluster')) {
        for (const element of cluster.querySelectorAll('text, tspan')) {
          const text = element.textContent;
          if (this.isPipelineDotReference(text)) {
            this.makePipelineDotClickable(element, text);
          }
        }
      }
    });
  }

  isPipelineDotReference(text) {
    return !!text && text.startsWith(PipelineNavigationManager.PREFIX) && text.includes('.dot');
  }

  makePipelineDotClickable(element, fullText) {
    const name = this.extractPipelineDotFilename(fullText);
    const $element = $(element);
    $element.css({
      'text-decoration': 'underline',
      cursor: 'pointer',
      ...PipelineNavigationManager.linkColour(PipelineNavigationManager.LINK_COLOR),
    });
    $element.off('click.pipeline-nav').on('click.pipeline-nav', (event) => {
      event.preventDefault();
      event.stopPropagation();
      if (this.tooltipManager && !this.tooltipManager.isInteractive()) {
        this.tooltipManager.hideTooltip();
      }
      this.navigateToPipeline(name);
    });
    this.setupHoverEffects(element);
  }

  extractPipelineDotFilename(text) {
    if (text.includes(`${PipelineNavigationManager.PREFIX}"`)) {
      return text.replace(/pipeline-dot="([^"]+)"/, '$1');
    }
    return text.replace(/pipeline-dot=(\S+)/, '$1');
  }

  setupHoverEffects(element) {
    $(element)
      .off('mouseenter.pipeline-nav mouseleave.pipeline-nav')
      .on('mouseenter.pipeline-nav', function () {
        $(this).css({ ...PipelineNavigationManager.linkColour(PipelineNavigationManager.LINK_HOVER_COLOR), cursor: 'pointer' });
      })
      .on('mouseleave.pipeline-nav', function () {
        $(this).css({ ...PipelineNavigationManager.linkColour(PipelineNavigationManager.LINK_COLOR), cursor: 'pointer' });
      });
  }

  // The gallery loads afresh and opens the dump once its entry arrives.
  navigateToPipeline(name) {
    const target = window.parent !== window ? window.parent : window;
    target.location.href = `${target.location.origin}/?pipeline=${encodeURIComponent(name)}`;
  }
}

if (typeof module !== 'undefined' && module.exports) {
  module.exports = PipelineNavigationManager;
} else {
  window.PipelineNavigationManager = PipelineNavigationManager;
}
