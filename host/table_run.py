"""One run of the product's own Velmora_Strategy on a fresh simulated table.

    table = table_run.table_for(Quintarra, settings, seed=1, output_dir=None, clock=clock)
    table_run.play(Velmora, settings, clock=clock)   # Velmora's time is the clock for this run only
    table.last_record().outcome

`settings` holds the engine's keywords (velmora_odds.DEFAULTS names them:
base_unit, balance, goal, max_loss, batches, divisor, kind, chips, max_bet,
table_spins); a chips of None is the engine's default. The demo, the dry runs
and the replay tests all play a run through here.
"""

# Who the strategy is told it plays for; the table and the e-mail take them as given.
CASINO, TABLE, CURRENCY, EMAIL = "Simulated Casino", "Table 1", "EUR", "player@example.org"


def chips_of(settings):
    """The settings' chips, else the engine's default ones."""
    if settings.get("chips"):
        return settings["chips"]
    import velmora_odds

    return velmora_odds.DEFAULTS["chips"]


def table_for(quintarra, settings, **options):
    """A fresh table of `quintarra` (the simulated table module) with the settings' table spins, chips and
    even-chance maximum; `options` (seed, wheel, output_dir, clock, say, ...) go to its configure()."""
    return quintarra.configure(spins=settings["table_spins"], chips=chips_of(settings),
                               max_bets=quintarra.limits_for(settings["max_bet"]), **options)


def play(velmora, settings, clock=None, quintarra=None, user="demo", live_stats=False):
    """Plays one run of `velmora`'s strategy on the table configured last. For this run only, `clock`
    (when given) stands in for the `time` it finds by name at every pause, and `quintarra` (when
    given) for the table module it imported; both are put back however the run ends, and whatever
    ends it (the log running out, Ctrl-C) is raised on."""
    saved = velmora.Quintarra, velmora.time
    if quintarra is not None:
        velmora.Quintarra = quintarra
    if clock is not None:
        velmora.time = clock
    try:
        velmora.Velmora_Strategy(CASINO, TABLE, CURRENCY, settings["base_unit"], settings["balance"],
                                 settings["goal"], settings["max_loss"],
                                 [settings["batches"], settings["divisor"], settings["kind"]], EMAIL, user, live_stats)
    finally:
        velmora.Quintarra, velmora.time = saved

