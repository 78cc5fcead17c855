/*
 * TextEllipsizerManager: graph labels carry long property values and caps;
 * every text longer than `maxLength` is shortened and its full text shown in
 * the custom tooltip, pinned by a double-click (a right click on links,
 * whose left click navigates).
 */
class TextEllipsizerManager {
  constructor(tooltipManager, pipelineNavigationManager) {
    this.tooltipManager = tooltipManager || null;
    this.pipelineNavigationManager = pipelineNavigationManager || null;
    this.maxLength = 80;
  }

  // A plain DOM walk: graphs hold thousands of texts and few long ones.
  ellipsizeLongText($svg) {
    $svg.each((i, svg) => {
      for (const element of svg.querySelectorAll('text, tspan')) {
        const text = element.textContent;
        if (this.shouldEllipsize(text)) {
          this.ellipsizeElement(element, text);
        }
      }
    });
  }

  shouldEllipsize(text) {
    return !!text && text.length > this.maxLength;
  }

  ellipsizeElement(element, fullText) {
    const $element = $(element);
    $element.text(`${fullText.substring(0, this.maxLength - 3)}...`);
    $element.data('original-text', fullText);
    $element.attr('data-has-tooltip', 'true');
    $element.css('cursor', 'help');
    this.setupTooltipHandlers(element, fullText);
  }

  setupTooltipHandlers(element, fullText) {
    const navigation = this.pipelineNavigationManager;
    if (navigation && navigation.isPipelineDotReference(fullText)) {
      this.setupPipelineDotTooltipHandlers(element, fullText);
    } else {
      this.setupRegularTooltipHandlers(element, fullText);
    }
  }

  setupRegularTooltipHandlers(element, fullText) {
    const tooltips = this.tooltipManager;
    if (!tooltips) {
      return;
    }
    const $element = $(element);
    this.followPointer($element, element, fullText);
    const leave = () => {
      if (!tooltips.isInteractive()) {
        tooltips.hideTooltip();
      }
    };
    // Kept in the data so that the tooltip manager can put it back after a pin.
    $element.data('tooltip-leave', leave).on('mouseleave.tooltip', leave);
    $element.on('dblclick.tooltip', (event) => {
      event.preventDefault();
      event.stopPropagation();
      if (tooltips.$tooltip.hasClass('show')) {
        tooltips.makeTooltipInteractive();
      }
    });
  }

  setupPipelineDotTooltipHandlers(element, fullText) {
    this.pipelineNavigationManager.makePipelineDotClickable(element, fullText);
    const tooltips = this.tooltipManager;
    if (!tooltips) {
      return;
    }
    const $element = $(element);
    const links = this.pipelineNavigationManager.constructor;
    $element.on('mouseenter.tooltip', () => {
      $element.css({ ...links.linkColour(links.LINK_HOVER_COLOR), cursor: 'pointer' });
    });
    this.followPointer($element, element, fullText);
    const leave = () => {
      $element.css({ ...links.linkColour(links.LINK_COLOR), cursor: 'pointer' });
      if (!tooltips.isInteractive()) {
        tooltips.hideTooltip();
      }
    };
    $element.data('tooltip-leave', leave).on('mouseleave.tooltip', leave);
    // A left click navigates, so links pin with the right button.
    $element.on('contextmenu.tooltip', (event) => {
      if (tooltips.$tooltip.hasClass('show')) {
        event.preventDefault();
        event.stopPropagation();
        tooltips.makeTooltipInteractive();
      }
    });
  }

  followPointer($element, element, fullText) {
    const tooltips = this.tooltipManager;
    $element.on('mouseenter.tooltip', (event) => {
      tooltips.showTooltip(element, fullText, event);
    });
    $element.on('mousemove.tooltip', (event) => {
      if (!tooltips.isInteractive()) {
        tooltips.showTooltip(element, fullText, event);
      }
    });
  }
}

if (typeof module !== 'undefined' && module.exports) {
  module.exports = TextEllipsizerManager;
} else {
  window.TextEllipsizerManager = TextEllipsizerManager;
}
