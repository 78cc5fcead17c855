/*
 * TooltipManager: the one custom tooltip of the overlay page. It follows the
 * pointer over a shortened graph text and can be pinned in place with its
 * text selected, ready for Ctrl+C.
 */
class TooltipManager {
  constructor() {
    this.$tooltip = null;
    this.tooltipText = '';
    this.isTooltipInteractive = false;
    this.currentTooltipElement = null;
    // The element whose pointer-exit handler pinning took off, until the pin ends.
    this.pinnedElement = null;

    this.init();
    this.setupDocumentClickHandler();
  }

  init() {
    this.$tooltip = $('<div class="custom-tooltip"></div>');
    $('body').append(this.$tooltip);
  }

  showTooltip(element, text, event) {
    this.releasePin();
    this.tooltipText = text;
    this.currentTooltipElement = element;
    // Labels carry markup characters that must show as they are.
    this.$tooltip.text(text);
    this.$tooltip.css({
      left: event.pageX + 10,
      top: event.pageY - 30,
      'pointer-events': '',
    });
    this.$tooltip.removeClass('interactive').addClass('show');
    this.isTooltipInteractive = false;
  }

  makeTooltipInteractive() {
    if (this.isTooltipInteractive || !this.currentTooltipElement) {
      return;
    }
    this.$tooltip.addClass('interactive');
    this.isTooltipInteractive = true;

    const $element = $(this.currentTooltipElement);
    const offset = $element.offset();
    this.$tooltip.css({
      left: Math.min(offset.left + 20, window.innerWidth - 420),
      top: Math.max(offset.top - 80, 10),
      'pointer-events': 'auto',
    });

    // Leaving the text must not hide the pinned tooltip.
    $element.off('mouseleave.tooltip');
    this.pinnedElement = this.currentTooltipElement;

    const tooltip = this.$tooltip[0];
    setTimeout(() => {
      const range = document.createRange();
      range.selectNodeContents(tooltip);
      const selection = window.getSelection();
      selection.removeAllRanges();
      selection.addRange(range);
    }, 10);
  }

  hideTooltip() {
    this.releasePin();
    this.$tooltip.removeClass('show interactive');
    this.$tooltip.css('pointer-events', '');
    this.isTooltipInteractive = false;
    this.currentTooltipElement = null;
  }

  isInteractive() {
    return this.isTooltipInteractive;
  }

  // Once a pin ends, the text it came from hides its tooltip on exit again.
  // Its handler is kept in its data under `tooltip-leave`.
  releasePin() {
    const element = this.pinnedElement;
    if (!element) {
      return;
    }
    this.pinnedElement = null;
    const $element = $(element);
    const leave = $element.data('tooltip-leave');
    if (leave) {
      $element.off('mouseleave.tooltip').on('mouseleave.tooltip', leave);
    }
  }

  setupDocumentClickHandler() {
    $(document).on('click.tooltip', (event) => {
      const $target = $(event.target);
      const onMarkedText = $target.closest('[data-has-tooltip]').length > 0;
      if (this.isTooltipInteractive) {
        const inTooltip = $target.closest('.custom-tooltip').length > 0;
        const onElement = $target.closest(this.currentTooltipElement).length > 0;
        if (!inTooltip && !onMarkedText && !onElement) {
          this.hideTooltip();
        }
      } else if (!onMarkedText) {
        this.hideTooltip();
      }
    });
  }
}

if (typeof module !== 'undefined' && module.exports) {
  module.exports = TooltipManager;
} else {
  window.TooltipManager = TooltipManager;
}
