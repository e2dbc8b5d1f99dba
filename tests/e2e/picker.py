"""The embedded panel picker as a test sees it: the main window and its four white cards."""

from kavro_e2e import client_geometry, hex_colour, move_pointer, screenshot, wait_for

TITLE = "Kavro"
CARD = hex_colour("#FFFFFF")
CARD_WIDTH = 430
CORNER_INSET = 20  # inside the page's padding, clear of any scrollbar
PAGE_S = 30


def find_cards(image, geometry):
    x, y, w, h = geometry
    return image.find_rects(CARD, (x, y, x + w, y + h), min_size=(CARD_WIDTH // 2, 60))


def wait_picker(app, window, name):
    """Waits until the four cards are drawn; returns (screenshot path, image, geometry, cards)."""
    geometry = client_geometry(window)
    # Off the cards: hovering one changes its border.
    move_pointer(geometry[0] + CORNER_INSET // 2, geometry[1] + CORNER_INSET // 2)
    shot = {}

    def drawn():
        path, image = screenshot(name)
        shot.update(path=path, image=image, cards=find_cards(image, geometry))
        return len(shot["cards"]) == 4

    try:
        wait_for(drawn, PAGE_S, "the picker's four cards", interval=0.25)
    except AssertionError as e:
        raise AssertionError(f"{e}; white areas {shot.get('cards')}; screenshot "
                             f"{shot.get('path')}; stderr {app.stderr_path}") from None
    return shot["path"], shot["image"], geometry, shot["cards"]


def reading_order(cards):
    """Right to left, then top to bottom: the page is Persian."""
    return sorted(cards, key=lambda c: (c[1], -c[0]))


def card_centre(cards, index):
    x0, y0, x1, y1 = reading_order(cards)[index]
    return (x0 + x1) // 2, (y0 + y1) // 2


def open_picker(test, name=None):
    """Starts the program and waits for its picker; returns (app, window, cards)."""
    app = test.start()
    window = app.wait_window(TITLE)
    _, _, _, cards = wait_picker(app, window, name or test.id())
    return app, window, cards
