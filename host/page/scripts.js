// The stand-in host's script: each strategy in the dropdown shows its own
// settings while it is selected, and "Save settings" shows what the host
// would store in form_data.txt.

function toggleHarnabyOptions() {
    var strategyDropdown = document.getElementById('option_menu_strategy');
    var harnabyContainer = document.getElementById('harnaby_options_container');
    var harnabyMode = document.getElementById('harnaby_mode');

    strategyDropdown.addEventListener('change', function () {
        if (this.value === 'Harnaby') {
            harnabyContainer.classList.remove('hidden');
        } else {
            harnabyContainer.classList.add('hidden');
            harnabyMode.value = "";
        }
    });
}

function toggleTiberlinOptions() {
    var strategyDropdown = document.getElementById('option_menu_strategy');
    var tiberlinContainer = document.getElementById('tiberlin_center_container');
    var tiberlinInput = document.getElementById('tiberlin_center_input');

    strategyDropdown.addEventListener('change', function () {
        if (this.value === 'Tiberlin') {
            tiberlinContainer.classList.remove('hidden');
        } else {
            tiberlinContainer.classList.add('hidden');
            tiberlinInput.value = "";
        }
    });
}

// The named fields that hold a value, as the host saves them.
function collectFormData() {
    var data = {};
    document.querySelectorAll('#settings_form [name]').forEach(function (field) {
        if (field.value !== '') {
            data[field.name] = field.value;
        }
    });
    return data;
}

document.addEventListener('DOMContentLoaded', function () {
    toggleHarnabyOptions();
    toggleTiberlinOptions();
    document.getElementById('save_button').addEventListener('click', function () {
        var saved = document.getElementById('saved_settings');
        saved.textContent = JSON.stringify(collectFormData(), null, 2);
    });
});
